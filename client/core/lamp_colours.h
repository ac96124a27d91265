// The colour a lamp shows. Any thread may set a lamp (the lamp fields are atomic); the panels
// draw them on the main thread.
#pragma once

#include "panel_inputs.h"

#include <cstdint>

namespace tamovox {

// The values are the skin's lamp codes: the lamp bitmaps are indexed by them. Off has no bitmap,
// so a lamp set to it is drawn as bare background.
enum class Lamp : std::uint8_t { Off = 0, Red = 1, DarkRed = 2, Green = 3, Yellow = 4, Blue = 5, DarkBlue = 6 };

inline constexpr int kActivityLamps = 16;   // around "NETWORK"
inline constexpr int kErrorLevelLamps = 5;  // the "ERROR LEVEL" row
inline constexpr int kLinkLamps = 6;        // P2P, HTTPS, TX-RX, UDP, SVC, TCP
inline constexpr int kReceptionLost = 99;   // reception error count after a silent wait: the whole row red

// A lamp of the lamp panel, and one of the 16 around "NETWORK": setting one wakes its panel.
using LinkLamp = Watched<Lamp, kPanelLamps>;
using ActivityLamp = Watched<Lamp, kPanelNetworkRing>;

}  // namespace tamovox
