/*
 * Draws bitmaps into 32-bit QImage targets. drawTransparent copies pixels while treating black as
 * transparent, and drawScaled resizes a bitmap and overwrites the target area. rotateBitmap turns
 * a bitmap about its centre onto an opaque black canvas of the same size.
 */
#include "draw_helpers.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>

namespace tamovox {

namespace {

bool is32Bit(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

void drawTransparent(QImage& target, const QImage& bitmap, int x, int y)
{
    if (target.isNull() || bitmap.isNull() || !is32Bit(target.format()))
        return;
    const QImage source = is32Bit(bitmap.format()) ? bitmap : bitmap.convertToFormat(QImage::Format_RGB32);
    // These bounds clip the source to the part landing inside the target. For example, x = -3 with
    // a 10-wide source and a 100-wide target gives columns 3 to 9.
    const int left = std::max(0, -x);
    const int top = std::max(0, -y);
    const int right = std::min(source.width(), target.width() - x);
    const int bottom = std::min(source.height(), target.height() - y);
    // The rows found once: each scanLine() of the target would check again that it is not shared.
    std::uint8_t* targetBits = target.bits();
    const qsizetype targetStride = target.bytesPerLine();
    for (int row = top; row < bottom; ++row) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(source.constScanLine(row));
        auto* out = reinterpret_cast<std::uint32_t*>(targetBits + (y + row) * targetStride) + x;
        for (int column = left; column < right; ++column) {
            // Alpha is ignored: a pixel whose RGB is zero is skipped, and every other pixel is
            // written fully opaque.
            const std::uint32_t rgb = in[column] & 0x00FFFFFFu;
            if (rgb != 0)
                out[column] = 0xFF000000u | rgb;
        }
    }
}

void drawScaled(QImage& target, const QImage& bitmap, int x, int y, int width, int height)
{
    if (target.isNull() || bitmap.isNull() || width <= 0 || height <= 0)
        return;
    const QImage scaled = bitmap.size() == QSize(width, height)
                              ? bitmap
                              : bitmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&target);
    // Source mode replaces target pixels, alpha included, instead of blending them. Converting to
    // RGB32 makes the drawn pixels opaque.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(x, y), scaled.convertToFormat(QImage::Format_RGB32));
}

QImage rotateBitmap(const QImage& bitmap, double angleDegrees)
{
    if (bitmap.isNull())
        return bitmap;
    const int w = bitmap.width();
    const int h = bitmap.height();
    QImage rotated(w, h, QImage::Format_ARGB32);
    if (rotated.isNull())
        return bitmap;
    // Corners that the rotation leaves uncovered stay opaque black, which drawTransparent would
    // then skip as transparent.
    rotated.fill(0xFF000000u);
    QPainter painter(&rotated);
    if (!painter.isActive())
        return bitmap;
    const float halfW = w / 2.0f;
    const float halfH = h / 2.0f;
    painter.translate(halfW, halfH);
    painter.rotate(angleDegrees);
    painter.translate(-halfW, -halfH);
    painter.drawImage(QRect(0, 0, w, h), bitmap);
    painter.end();
    return rotated;
}

}  // namespace tamovox
