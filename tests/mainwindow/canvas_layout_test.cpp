// How the exchange canvas fits the shared picture and the scroll ranges it shows, without a window.
#include "client/mainwindow/canvas_layout.h"

#include <gtest/gtest.h>

namespace tamovox {
namespace {

// Checks the exchange canvas's pure layout functions without opening a window: fitPicture scales a
// picture to fit whole and centred in an area, and canvasScrollRange turns a picture side into a
// scroll range.
TEST(CanvasLayout, FitsThePictureWholeAndCentred)
{
    struct Case {
        const char* label;
        int w, h, areaW, areaH;
        Rect drawn;
    } cases[] = {
        {"wide picture in the opening client area", 1200, 600, 584, 541, {0, 124, 584, 416}},
        {"tall picture", 600, 1200, 584, 541, {157, 0, 427, 541}},
        {"small picture is enlarged", 100, 50, 400, 400, {0, 100, 400, 300}},
        {"same shape fills the area", 300, 300, 500, 500, {0, 0, 500, 500}},
        {"odd margin: the half is truncated", 10, 10, 21, 10, {5, 0, 15, 10}},
        {"one pixel high, halved, truncates to nothing", 1000, 1, 500, 500, {0, 250, 500, 250}},
        {"area folded away (minimised)", 640, 480, 0, 0, {}},
        {"no picture size", 0, 480, 584, 541, {}},
    };
    // For 1200 x 600 in 584 x 541, the width limits the scale, giving a 584 x 292 picture with top
    // (541 - 292) / 2, truncated to 124.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(fitPicture(c.w, c.h, c.areaW, c.areaH), c.drawn);
    }
}

TEST(CanvasLayout, ScrollRangeIsNeverNegative)
{
    struct Case {
        int side, range;
    } cases[] = {{1200, 600}, {601, 1}, {600, 0}, {300, 0}, {1, 0}};
    // The range is the side minus 600, floored at zero: 1200 gives 600, 601 gives 1, and 600 or
    // less gives 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        EXPECT_EQ(canvasScrollRange(c.side), c.range);
    }
}

}  // namespace
}  // namespace tamovox
