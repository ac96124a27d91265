// The status panels, each redrawn by its own timer, and the pure tables they use. A tick returns
// whether it drew anything: one that would draw the same picture again draws nothing and returns
// false, and its timer pauses until an input changes (client/core/panel_inputs.h). Main thread.
#pragma once

#include "client/core/lamp_colours.h"
#include "client/core/rect.h"

#include <array>

namespace tamovox {

bool paintChannelPanel();  // timer 13
bool paintNetworkRing();   // timer 3
bool paintKnobPanel();     // timer 8; true while the volumes cannot be watched, so it keeps asking
bool paintHelpLine();      // timer 11
bool paintStatusBox();     // timer 12
bool paintLampPanel();     // timer 6

// The idle countdown (timer 16): the time left, and the close once it has run out.
void paintIdleCountdown(int seconds);
void closeAfterIdleAllowance();

struct LampPoint {
    int x;
    int y;
};
// Top-left corners of the 16 activity lamps around (420, 380), lamp 0 at the bottom, clockwise.
std::array<LampPoint, kActivityLamps> networkRingPositions();

// The five "ERROR LEVEL" lamp states for a reception error count.
std::array<Lamp, kErrorLevelLamps> errorLevelLamps(int receptionErrorCount);

}  // namespace tamovox
