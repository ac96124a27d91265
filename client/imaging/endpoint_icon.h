// Sound device icons from the desktop's icon theme, drawn into a window's image. Main thread.
#pragma once

#include <QImage>

namespace tamovox {

inline constexpr int kEndpointIconSide = 64;

// Draws the icon named iconName (an icon theme name, as the sound server gives it, or its
// symbolic form) 64 x 64 at (x, y) on a square of the system's menu colour. False, with nothing
// drawn, when the theme has no such icon.
bool drawEndpointIcon(QImage& target, const char* iconName, int x, int y);

}  // namespace tamovox
