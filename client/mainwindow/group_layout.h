// Where the group list window puts its rows, slots, numbers and markers, how it grows out of the
// main window, and which rows its ticks draw: plain values, no window. Any thread.
#pragma once

#include "client/core/rect.h"
#include <cstddef>
#include <vector>

namespace tamovox {

inline constexpr int kGroupFirstRow = 1;   // channel 0 has no row
inline constexpr int kGroupLastRow = 10;
inline constexpr int kGroupSlots = 16;     // one per place on a channel
inline constexpr int kGroupFinalWidth = 666;
inline constexpr int kGroupFinalHeight = 650;

// Row r (1..10) is 41 high from y = 51 r - 41; slot k (0..15) is 33 wide from x = 20 + 38 k.
Rect groupSlotRect(int row, int slot);
// The rectangle the row's two-digit number is centred in.
Rect groupNumberRect(int row);
// The 10 x 10 square that marks the row just drawn, 25 from the window's right edge.
Rect groupMarkerRect(int row, int windowWidth);
// The two footer bands (line 0 and 1), across the window.
Rect groupFooterRect(int line, int windowWidth);

// The row after row, 1 after 10; and the one before, 10 before 1.
int nextGroupRow(int row);
int previousGroupRow(int row);

// The window's screen rectangle at each step of its opening: a square growing up and right out
// of (mainLeft + 100, mainTop + 135) to 200 x 200, then stretching to 666 x 650.
std::vector<Rect> groupOpeningFrames(int mainLeft, int mainTop);
// The pause after each of those frames: 20 ms while the square grows, 10 ms while it stretches.
int groupOpeningStepMs(std::size_t frame);

}  // namespace tamovox
