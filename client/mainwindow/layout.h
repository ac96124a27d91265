// Fixed rectangles and positions of the main window (client coordinates) that the paint handling,
// the panels and the input share, and the table of those start-up stores in shared().layout.
#pragma once

#include "client/core/layout_rects.h"
#include "client/core/rect.h"

namespace tamovox {

inline constexpr int kMainWindowWidth = 550;
inline constexpr int kMainWindowHeight = 730;

inline constexpr Rect kLogoRect{125, 15, 425, 35};
inline constexpr Rect kHelpLineRect{10, 45, 540, 65};
inline constexpr Rect kChannelNameRect{20, 85, 180, 105};
inline constexpr int kLogoHeight = 30;
inline constexpr int kKnobRowY = 220;
inline constexpr int kFocusLampY = 18;
inline constexpr int kFocusLampX[2] = {125, 409};

// The rectangles start-up stores in shared().layout; the lamps and the knob panel set the others.
inline constexpr StartLayout kStartLayout{
    .dragStrip = {50, 0, 500, 100},
    .credit = {kMainWindowWidth - 160, kMainWindowHeight - 120, kMainWindowWidth - 15, kMainWindowHeight - 80},
    .closeCross = {510, 10, 540, 40},
    .channelFrame = {10, 80, 190, 190},
    .documentationIcon = {315, 610, 345, 640},
    .speechIcon = {315, 550, 347, 582},
    .animation = {350, 450, 500, 600},
    .countdown = {455, 270, 510, 285},
    .statusBox = {10, 650, 540, 720},
    .codecLabel = {334, 179, 384, 194},
    .levelBarLeft = {200, 166, 350, 176},
    .levelBarRight = {370, 166, 520, 176},
};

// Stores the whole table at once, as start-up has once it is done.
inline void applyStartLayout(LayoutRects& layout) { static_cast<StartLayout&>(layout) = kStartLayout; }

}  // namespace tamovox
