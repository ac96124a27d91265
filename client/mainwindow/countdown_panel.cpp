// The idle countdown under the lamps, and the close when it has run out. Main thread.
#include "panels.h"

#include "main_window.h"
#include "supervisor_dialog.h"
#include "client/core/shared_state.h"
#include "client/imaging/colours.h"
#include "client/transport/idle.h"
#include "client/transport/supervisor.h"
#include "client/imaging/qt_rect.h"

#include <QPainter>

#include <utility>

namespace tamovox {

void paintIdleCountdown(int seconds)
{
    MainWindow* window = mainWindow();
    if (!window)
        return;
    SharedState& s = shared();
    char text[16];
    formatIdleCountdown(seconds, text);
    const Rect& r = s.layout.countdown;
    const std::uint32_t background = s.appearance.backgroundColour;
    QPainter painter(&window->canvas());
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(toQRect(r), colourFromRef(background));
    painter.setFont(skinFont(14));
    painter.setPen(colourFromRef(kYellow));
    painter.drawText(QRect(r.left, r.top, r.width() + 10, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    // The label stays as it was drawn until a full repaint or a new background.
    static std::pair<int, std::uint32_t> labelDrawn{-1, 0};  // repaint generation, background; main thread
    if (labelDrawn != std::pair{window->repaintGeneration(), background}) {
        labelDrawn = {window->repaintGeneration(), background};
        painter.fillRect(QRect(455, 293, 85, 16), colourFromRef(background));
        painter.setPen(colourFromRef(kWhite));
        painter.drawText(QPoint(455, 293 + 12), "TIME LEFT");
        window->flush({r.left, r.top, 545, 310});  // the label runs past the countdown's right edge
        return;
    }
    window->flush({r.left, r.top, r.right + 10, r.bottom});
}

void closeAfterIdleAllowance()
{
    MainWindow* window = mainWindow();
    if (!window)
        return;
    // The modal dialog keeps input from the main window; disabling the window would disable the
    // dialog it owns as well.
    showSupervisorDialog(kIdleEndText);
    window->destroyWindow();
}

}  // namespace tamovox
