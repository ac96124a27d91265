/*
 * Turns a knob bitmap to its angle, draws it without its transparent pixels at x on the context's
 * row, rings it with scale dots, then draws its caption below. KnobContext carries the state
 * shared along one row: each successful call raises counter, so the first knob gets 8 dots, the
 * next two get 7 and later ones none.
 */
#include "knob.h"

#include "draw_helpers.h"
#include "labels.h"

#include <QPainter>

#include <cmath>

namespace tamovox {

namespace {
constexpr float kTwoPi = 6.2831855f;
constexpr float kDotRadius = 30.0f;
constexpr int kLabelDx = 8;
constexpr int kLabelDy = 70;
}  // namespace

// Counter 1 gives 8, counters 2 and 3 give 7, and any other value, including 0 or negatives, gives
// 0.
int knobDotCount(int counter)
{
    if (counter == 1)
        return 8;
    if (counter == 2 || counter == 3)
        return 7;
    return 0;
}

bool drawKnob(KnobContext& context, const QImage& knob, double angle, int x, const char* label, Rect& hit)
{
    // Returning here leaves the counter unchanged, so a knob that could not be drawn does not use
    // up a dot count.
    if (!context.target || context.target->isNull() || knob.isNull())
        return false;
    const QImage rotated = rotateBitmap(knob, angle);
    const int w = rotated.width();
    const int h = rotated.height();
    const int y = context.rowY;
    drawTransparent(*context.target, rotated, x, y);

    const int dots = knobDotCount(context.counter);
    if (dots > 0) {
        const float step = kTwoPi / static_cast<float>(dots);
        QPainter painter(context.target);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 0, 0), 1));
        for (int k = 0; k < dots; ++k) {
            // Dot k sits 30 px from the centre, stepping round from directly below; casts truncate
            // toward zero. With 8 dots, k = 0 gives phi = 2π and lands at (centre x, centre y +
            // 30); k = 1 gives phi = 7π/4 and lands at (centre x − 21, centre y + 21).
            const float phi = kTwoPi - static_cast<float>(k) * step;
            const int cx = (x + w / 2) - static_cast<int>(std::sin(phi) * -kDotRadius);
            const int cy = (y + h / 2) - static_cast<int>(std::cos(phi) * -kDotRadius);
            painter.setBrush(k == 0 ? QColor(0, 0, 255) : QColor(0, 255, 0));
            painter.drawEllipse(QRectF(cx - 3.5, cy - 3.5, 7, 7));
        }
    }
    // Raised even when no dots were drawn, so the knob after the third still moves on to the next
    // count.
    ++context.counter;
    hit = {x, y, x + w, y + h};
    drawLabel(*context.target, label, x + kLabelDx, y + kLabelDy, context.background);
    return true;
}

}  // namespace tamovox
