/*
 * Turns row, slot and line numbers into the group list window's rectangles, steps through rows in
 * a wrapping cycle, and lists the screen rectangles of its opening animation with the pause after
 * each; plain arithmetic over the constants below.
 */
#include "group_layout.h"

#include <algorithm>

namespace tamovox {

namespace {

constexpr int kRowPitch = 51;
constexpr int kRowHeight = 41;
constexpr int kSlotOrigin = 20;
constexpr int kSlotPitch = 38;
constexpr int kSlotWidth = 33;
constexpr int kMarkerSide = 10;
constexpr int kMarkerFromRight = 35;
constexpr int kMarkerBelowRowTop = 11;
constexpr int kFooterTops[2] = {550, 570};
constexpr int kFooterHeight = 15;
constexpr int kGrowRight = 100;  // from the main window's left edge
constexpr int kGrowDown = 135;   // from its top
constexpr int kGrowSide = 200;
constexpr int kGrowStep = 20;
constexpr int kStretch = 600;
constexpr int kStretchStep = 10;
constexpr int kStretchWidthLimit = 646;  // the width grows to this, plus a fixed 20
constexpr int kStretchWidthExtra = 20;
constexpr int kGrowStepMs = 20;
constexpr int kStretchStepMs = 10;

// Row 1 starts at y = 10 and row 10 at y = 469, which leaves 10 pixels between rows.
int rowTop(int row) { return kRowPitch * row - kRowHeight; }

}  // namespace

Rect groupSlotRect(int row, int slot)
{
    const int left = kSlotOrigin + kSlotPitch * slot;
    return {left, rowTop(row), left + kSlotWidth, rowTop(row) + kRowHeight};
}

Rect groupNumberRect(int row) { return {2, rowTop(row) + 10, 17, rowTop(row) + 25}; }

Rect groupMarkerRect(int row, int windowWidth)
{
    const int top = rowTop(row) + kMarkerBelowRowTop;
    const int left = windowWidth - kMarkerFromRight;
    return {left, top, left + kMarkerSide, top + kMarkerSide};
}

Rect groupFooterRect(int line, int windowWidth)
{
    // A line outside 0..1 takes the nearest band instead of reading past the two-entry table.
    const int top = kFooterTops[std::clamp(line, 0, 1)];
    return {0, top, windowWidth, top + kFooterHeight};
}

// A row outside 1..10 restarts the cycle: next gives 1 and previous gives 10.
int nextGroupRow(int row) { return row >= kGroupLastRow || row < kGroupFirstRow ? kGroupFirstRow : row + 1; }
int previousGroupRow(int row) { return row <= kGroupFirstRow || row > kGroupLastRow ? kGroupLastRow : row - 1; }

std::vector<Rect> groupOpeningFrames(int mainLeft, int mainTop)
{
    std::vector<Rect> frames;
    // Eleven frames, s = 0 to 200. The first is empty at (mainLeft + 100, mainTop + 135). The last
    // is 200 square at (mainLeft + 150, mainTop - 65).
    for (int s = 0; s <= kGrowSide; s += kGrowStep) {
        const int left = mainLeft + kGrowRight + s / 4;
        const int top = mainTop + kGrowDown - s;
        frames.push_back({left, top, left + s, top + s});
    }
    const Rect square = frames.back();
    for (int d = 0; d <= kStretch; d += kStretchStep) {
        // Sixty-one frames, d = 0 to 600. The first is already 220 wide because of the fixed 20.
        // Width stops at 666 from d = 446, and height stops at 650 from d = 450.
        const int width = std::min(square.width() + d, kStretchWidthLimit) + kStretchWidthExtra;
        const int height = std::min(square.height() + d, kGroupFinalHeight);
        frames.push_back({square.left, square.top, square.left + width, square.top + height});
    }
    return frames;
}

int groupOpeningStepMs(std::size_t frame)
{
    // Frame indices 0 to 10 are the eleven frames of the growing square.
    return frame <= static_cast<std::size_t>(kGrowSide / kGrowStep) ? kGrowStepMs : kStretchStepMs;
}

}  // namespace tamovox
