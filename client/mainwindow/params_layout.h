// Where the params window grows, where its boxes lie and how its figures read: plain values, no
// window. Any thread.
#pragma once

#include "client/core/rect.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tamovox {

inline constexpr int kParamsWidth = 200;
inline constexpr int kParamsHeight = 450;
inline constexpr Rect kColourBox{60, 383, 75, 398};
inline constexpr Rect kInputDeviceArea{0, 0, 150, 150};

// The window's screen rectangle at each step of its opening: a square growing from the main
// window's left edge 200 below its top, up and to the left, to 200 x 200 at (left - 200, top);
// then its height growing to 450.
std::vector<Rect> paramsOpeningFrames(int mainLeft, int mainTop);

// "INPUT DEVICE (Default)" with no device selected, else "INPUT DEVICE (n)" and ten blanks.
std::string inputDeviceHeading(int selectedDevice);

// The red, green and blue of a colour reference (red in the low byte) as "r.g.b".
std::string colourComponentsText(std::uint32_t colour);

}  // namespace tamovox
