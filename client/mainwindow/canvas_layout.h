// How the exchange canvas fits the channel's shared picture into its client area, and the scroll
// ranges it shows for it: plain values, no window. Any thread.
#pragma once

#include "client/core/rect.h"

namespace tamovox {

inline constexpr int kCanvasSide = 600;  // the window is a square this size when it opens

// The whole picture shrunk or enlarged to fit the area, proportions kept, centred; empty when
// either has no size.
Rect fitPicture(int pictureWidth, int pictureHeight, int areaWidth, int areaHeight);

// The scroll range shown for a picture side: 0 .. side - 600, never below 0.
int canvasScrollRange(int pictureSide);

}  // namespace tamovox
