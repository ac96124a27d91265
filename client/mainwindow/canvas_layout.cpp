#include "canvas_layout.h"

#include <algorithm>

namespace tamovox {

Rect fitPicture(int pictureWidth, int pictureHeight, int areaWidth, int areaHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0 || areaWidth <= 0 || areaHeight <= 0)
        return {};
    // Single precision on purpose: the sizes it gives are the ones users have always seen.
    const float scale = std::min(static_cast<float>(areaWidth) / static_cast<float>(pictureWidth),
                                 static_cast<float>(areaHeight) / static_cast<float>(pictureHeight));
    const int width = static_cast<int>(static_cast<float>(pictureWidth) * scale);
    const int height = static_cast<int>(static_cast<float>(pictureHeight) * scale);
    const int left = (areaWidth - width) / 2;
    const int top = (areaHeight - height) / 2;
    return {left, top, left + width, top + height};
}

// A picture smaller than the window would give a range running backwards.
int canvasScrollRange(int pictureSide) { return std::max(0, pictureSide - kCanvasSide); }

}  // namespace tamovox
