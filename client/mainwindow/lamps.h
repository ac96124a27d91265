// Lamp bitmaps from "mini_leds.bmf", the lamp defaults, and drawing one lamp. Main thread.
#pragma once

#include "client/core/lamp_colours.h"
#include "client/core/rect.h"

#include <QImage>

#include <cstddef>
#include <string>

namespace tamovox {

inline constexpr const char* kLampContainerFile = "mini_leds.bmf";

// Where a lamp's bitmap sits in the skin's lamp images.
constexpr std::size_t lampBitmapIndex(Lamp lamp) { return static_cast<std::size_t>(lamp); }

// Loads the six lamp bitmaps (a bad or missing member leaves its colour empty), then sets the defaults.
void loadLampBitmaps(const std::string& path = kLampContainerFile);

// Draws the lamp of colour state with its top-left at (x, y) on target. The lamp's cell is
// cleared to background first, so a lamp that goes out (Off, or no bitmap) does not stay lit.
// Returns the cell.
Rect drawLamp(QImage& target, Lamp state, int x, int y, std::uint32_t background);

}  // namespace tamovox
