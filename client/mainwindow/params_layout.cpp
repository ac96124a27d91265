/*
 * Plain geometry and text for the params window: the frames of its opening growth, and strings
 * built with snprintf into fixed buffers.
 */
#include "params_layout.h"

#include <cstdio>

namespace tamovox {

namespace {

constexpr int kGrowDrop = 200;  // below the main window's top
constexpr int kGrowStep = 10;

}  // namespace

std::vector<Rect> paramsOpeningFrames(int mainLeft, int mainTop)
{
    std::vector<Rect> frames;
    // With mainLeft 500 and mainTop 100, 21 frames go from {500, 300, 500, 300} to the square
    // {300, 100, 500, 300}.
    for (int s = 0; s <= kParamsWidth; s += kGrowStep)
        frames.push_back({mainLeft - s, mainTop + kGrowDrop - s, mainLeft, mainTop + kGrowDrop});
    const Rect square = frames.back();
    // The height starts at 200, so the square appears twice. 26 more frames end at {300, 100, 500,
    // 550}.
    for (int h = kParamsWidth; h <= kParamsHeight; h += kGrowStep)
        frames.push_back({square.left, square.top, square.right, square.top + h});
    return frames;
}

std::string inputDeviceHeading(int selectedDevice)
{
    char text[64];
    if (selectedDevice < 0)
        std::snprintf(text, sizeof text, "INPUT DEVICE (%s)", "Default");
    else
        std::snprintf(text, sizeof text, "INPUT DEVICE (%d)          ", selectedDevice);
    return text;
}

std::string colourComponentsText(std::uint32_t colour)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    return text;
}

}  // namespace tamovox
