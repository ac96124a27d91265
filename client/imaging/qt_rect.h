// Our Rect as the toolkit's rectangle, for painting and repaint requests. Any thread.
#pragma once

#include "client/core/rect.h"

#include <QRect>

namespace tamovox {

inline QRect toQRect(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

}  // namespace tamovox
