/*
 * Draws the skin's texts into a window image. Fixed-position texts are shaped once into a small
 * image, kept in the shared panel state's cache and found again by text, height, stretch, colour
 * and background. drawTextAt copies that image to the target, and drawLabel and drawUtf8Text are
 * drawTextAt with fixed sizes and backgrounds. drawCentredText does not use the cache: it paints
 * straight into the target, clipped to its rectangle.
 */
#include "labels.h"

#include "client/core/shared_state.h"
#include "colours.h"
#include "qt_rect.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace tamovox {

namespace {

// Labels sit close together on the skin (lamp captions 30 px apart): a slightly narrow face keeps
// each one inside its slot.
constexpr int kLabelStretch = 90;

// A label is shaped and rendered once per text, face, colour and background, then copied: the
// panels redraw the same few captions many times a second.
constexpr std::size_t kMaxRenderedTexts = 128;

// The returned reference points into the cache vector, so it is valid only until the next call,
// whose push_back or clear can move or drop entries. drawTextAt uses it before anything else can
// change the cache.
const QImage& renderedText(const QString& line, int height, std::uint32_t colour, std::int64_t background, int stretch)
{
    std::vector<RenderedText>& cache = shared().panels.labels;
    for (const RenderedText& r : cache)
        if (r.height == height && r.stretch == stretch && r.colour == colour && r.background == background && r.text == line)
            return r.image;
    // The whole cache is emptied, not just its oldest entry: the 129th distinct text starts a
    // fresh cache holding only itself.
    if (cache.size() >= kMaxRenderedTexts)
        cache.clear();  // changing texts (counts) never grow it without bound
    QFont font = skinFont(height);
    font.setStretch(stretch);
    const QFontMetrics metrics(font);
    // A text that advances no pixels still gets an image one pixel wide, so the image is never
    // null.
    QImage image(std::max(1, metrics.horizontalAdvance(line)), metrics.height(), QImage::Format_ARGB32_Premultiplied);
    // The background is signed and 64-bit so that every 32-bit colour reference fits and any
    // negative value means transparent.
    image.fill(background >= 0 ? colourFromRef(static_cast<std::uint32_t>(background)) : QColor(Qt::transparent));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(colourFromRef(colour));
        // The baseline is placed at the ascent, so the top of the line is at row 0 and (x, y) in
        // drawTextAt is the text's top left.
        painter.drawText(QPoint(0, metrics.ascent()), line);
    }
    cache.push_back({line, height, stretch, colour, background, image});
    return cache.back().image;
}

Rect drawTextAt(QImage& target, const char* text, int x, int y, int height, std::uint32_t colour, std::int64_t background,
                int stretch)
{
    if (!text || !*text || target.isNull())
        return {};
    const QImage& image = renderedText(QString::fromUtf8(text), height, colour, background, stretch);
    QPainter painter(&target);
    painter.drawImage(QPoint(x, y), image);
    // The rectangle is the cached image's full size, so it includes the font's line height below
    // the baseline.
    return {x, y, x + image.width(), y + image.height()};
}

}  // namespace

Rect drawLabel(QImage& target, const char* text, int x, int y, std::uint32_t background)
{
    return drawTextAt(target, text, x, y, kLabelHeight, kWhite, background, kLabelStretch);
}

Rect drawUtf8Text(QImage& target, const char* text, int x, int y, std::uint32_t colour)
{
    // -1 selects a transparent background in renderedText.
    return drawTextAt(target, text, x, y, kUtf8TextHeight, colour, -1, QFont::Unstretched);
}

void drawCentredText(QImage& target, const QString& text, const Rect& rect, int height, std::uint32_t colour,
                     std::int64_t background, TextAlign align)
{
    if (text.isEmpty() || target.isNull() || rect.width() <= 0 || rect.height() <= 0)
        return;
    const QRect box = toQRect(rect);
    const QFont font = skinFont(height);
    const QFontMetrics metrics(font);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setClipRect(box);
    painter.setFont(font);
    // The same alignment flags as the drawText call below, so only the box the text covers gets
    // the background, not the whole rectangle.
    const QRect textBox = metrics.boundingRect(box, Qt::AlignHCenter | (align == TextAlign::Top ? Qt::AlignTop : Qt::AlignVCenter) |
                                                        Qt::TextSingleLine, text);
    if (background >= 0)
        painter.fillRect(textBox, colourFromRef(static_cast<std::uint32_t>(background)));
    painter.setPen(colourFromRef(colour));
    painter.drawText(box, Qt::AlignHCenter | (align == TextAlign::Top ? Qt::AlignTop : Qt::AlignVCenter) | Qt::TextSingleLine, text);
}

}  // namespace tamovox
