// The group list window's geometry and row order, without a window.
#include "client/mainwindow/group_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamovox {
namespace {

TEST(GroupLayout, RowsSlotsNumbersAndMarkers)
{
    constexpr int kWidth = 666;
    struct Case {
        const char* label;
        Rect seen, wanted;
    } cases[] = {
        {"row 1, first slot", groupSlotRect(1, 0), {20, 10, 53, 51}},
        {"row 3, third slot", groupSlotRect(3, 2), {96, 112, 129, 153}},
        {"row 10, last slot", groupSlotRect(10, 15), {590, 469, 623, 510}},
        {"number of row 7", groupNumberRect(7), {2, 326, 17, 341}},
        {"marker of row 1", groupMarkerRect(1, kWidth), {631, 21, 641, 31}},
        {"marker of row 10", groupMarkerRect(10, kWidth), {631, 480, 641, 490}},
        {"first footer line", groupFooterRect(0, kWidth), {0, 550, kWidth, 565}},
        {"second footer line", groupFooterRect(1, kWidth), {0, 570, kWidth, 585}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.seen, c.wanted);
    }
    // The marker of the last slot's row stays clear of the slot.
    EXPECT_GT(groupMarkerRect(5, kWidth).left, groupSlotRect(5, 15).right);
}

TEST(GroupLayout, RowsComeInTurnAndWrap)
{
    struct Case {
        int row, next, previous;
    } cases[] = {{1, 2, 10}, {3, 4, 2}, {9, 10, 8}, {10, 1, 9}, {0, 1, 10}, {11, 1, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(nextGroupRow(c.row), c.next);
        EXPECT_EQ(previousGroupRow(c.row), c.previous);
    }
}

TEST(GroupLayout, OpeningGrowsOutOfTheMainWindow)
{
    const int left = 300, top = 200;
    const std::vector<Rect> frames = groupOpeningFrames(left, top);
    ASSERT_EQ(frames.size(), 72u) << "11 growing steps, 61 stretching";
    struct Case {
        std::size_t step;
        Rect frame;
    } cases[] = {
        {0, {400, 335, 400, 335}},   // nothing yet, 100 right and 135 below the main window's corner
        {1, {405, 315, 425, 335}},   // bottom-left corner slides up and right
        {10, {450, 135, 650, 335}},  // a 200 square
        {11, {450, 135, 670, 335}},  // the width jumps by 20 as the stretching starts
        {55, {450, 135, 1110, 775}},  // 660 x 640
        {56, {450, 135, 1116, 785}},  // 666 x 650 (646 + 20 wide), where it stays
        {71, {450, 135, 1116, 785}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(frames[c.step], c.frame);
    }
    // 20 ms after each growing frame, 10 ms after each stretching one: about 0.8 s in all.
    EXPECT_EQ(groupOpeningStepMs(0), 20);
    EXPECT_EQ(groupOpeningStepMs(10), 20);
    EXPECT_EQ(groupOpeningStepMs(11), 10);
    EXPECT_EQ(groupOpeningStepMs(71), 10);
}

}  // namespace
}  // namespace tamovox
