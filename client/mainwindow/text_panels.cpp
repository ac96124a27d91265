// Help line and status box: the two text panels, on their half-second timers while the text changes.
#include "panels.h"

#include "client/core/shared_state.h"
#include "client/imaging/labels.h"
#include "client/imaging/colours.h"
#include "layout.h"
#include "main_window.h"
#include "client/imaging/qt_rect.h"

#include <QPainter>

#include <cstring>
#include <string>

namespace tamovox {

namespace {
constexpr int kHelpLineTextHeight = 17;
constexpr int kStatusTextHeight = 16;  // the window's default face

// What a text panel shows; a tick that would show the same draws nothing.
struct TextPicture {
    std::string text;
    std::uint32_t background = 0;
    int generation = -1;  // the main window's repaint generation
};
TextPicture g_helpLine;   // main thread
TextPicture g_statusBox;  // main thread

// True, with the picture kept, when text on background differs from what was drawn last.
bool changed(TextPicture& drawn, const char* text, std::uint32_t background, int generation)
{
    if (drawn.generation == generation && drawn.background == background && drawn.text == text)
        return false;
    drawn.text.assign(text, std::strlen(text));
    drawn.background = background;
    drawn.generation = generation;
    return true;
}

}  // namespace

bool paintHelpLine()
{
    MainWindow* window = mainWindow();
    if (!window)
        return false;
    SharedState& s = shared();
    if (!changed(g_helpLine, s.appearance.helpLine, s.appearance.backgroundColour, window->repaintGeneration()))
        return false;
    QImage& canvas = window->canvas();
    const Rect frame = kHelpLineRect.grown(2);
    {
        QPainter painter(&canvas);
        painter.setPen(QPen(colourFromRef(kYellow), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame.left, frame.top, frame.width() - 1, frame.height() - 1);
        painter.fillRect(toQRect(kHelpLineRect), Qt::black);
    }
    drawCentredText(canvas, QString::fromUtf8(s.appearance.helpLine), kHelpLineRect, kHelpLineTextHeight, kHelpGreen,
                    s.appearance.backgroundColour.load());
    window->flush(frame);
    return true;
}

bool paintStatusBox()
{
    MainWindow* window = mainWindow();
    if (!window)
        return false;
    SharedState& s = shared();
    const Rect& box = s.layout.statusBox;
    if (box.width() <= 10 || box.height() <= 10)
        return false;
    QImage& canvas = window->canvas();
    const std::uint32_t background = s.appearance.backgroundColour;
    if (!changed(g_statusBox, s.appearance.statusText, background, window->repaintGeneration()))
        return false;
    const Rect inner{box.left + 5, box.top + 5, box.right - 5, box.bottom - 5};
    {
        QPainter painter(&canvas);
        painter.fillRect(toQRect(inner), colourFromRef(background));
    }
    // Clipped to the inner area so a long text never paints over the box's outline.
    drawCentredText(canvas, QString::fromUtf8(s.appearance.statusText), inner, kStatusTextHeight, kYellow, background);
    window->flush(inner);
    return true;
}

}  // namespace tamovox
