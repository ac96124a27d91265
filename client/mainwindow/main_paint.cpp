/*
 * Paints the static parts of the main window into its canvas: the frame, logo, close cross,
 * version and credit lines, and the USB icon. paintMainWindow does the full repaint and raises the
 * repaint generation. The panels' cached pictures carry that generation, so each panel draws
 * itself again over the fresh background.
 */
#include "main_paint.h"

#include "client/core/shared_state.h"
#include "client/imaging/labels.h"
#include "client/imaging/colours.h"
#include "client/imaging/qt_rect.h"
#include "layout.h"
#include "main_window.h"
#include "texts.h"
#include "usb_icon.h"

#include <QPainter>

namespace tamovox {

namespace {

constexpr int kCornerRadius = 10;  // a 20 x 20 corner ellipse
constexpr int kVersionY = 605;

// The colour is read anew on each call, so every piece uses the current background colour.
std::uint32_t background() { return shared().appearance.backgroundColour.load(); }

}  // namespace

void paintLogo()
{
    MainWindow* window = mainWindow();
    if (!window)
        return;
    // The 30 px face is taller than its 20 px rectangle: centre it on the rectangle's middle line
    // without clipping it.
    const Rect area{kLogoRect.left + 16, kLogoRect.top - 8, kLogoRect.right - 16, kLogoRect.bottom + 8};
    // kLogoRect {125, 15, 425, 35} widens to {141, 7, 409, 43}, which is 36 px tall, for the 30 px
    // text.
    drawCentredText(window->canvas(), kLogoText, area, kLogoHeight, kYellow, background());
    window->flush(area);
}

void drawCloseCross(bool hot)
{
    MainWindow* window = mainWindow();
    if (!window || !shared().appearance.closeCrossEnabled)
        return;
    const Rect& r = shared().layout.closeCross;
    {
        QPainter painter(&window->canvas());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colourFromRef(hot ? kYellow : kRed), 4, Qt::SolidLine, Qt::RoundCap));
        // With the cross rectangle {510, 10, 540, 40}, the strokes run from 520,20 to 530,30 and
        // from 530,20 to 520,30, forming a cross inside a 10 px square.
        painter.drawLine(r.left + 10, r.top + 10, r.left + 20, r.top + 20);
        painter.drawLine(r.right - 10, r.top + 10, r.left + 10, r.top + 20);
    }
    window->flush(r);
}

void paintMainWindow()
{
    MainWindow* window = mainWindow();
    if (!window)
        return;
    SharedState& s = shared();
    QImage& canvas = window->canvas();
    // The repaint is counted before anything is drawn, so each panel's next tick sees a new
    // generation and redraws the area this paint covers.
    window->countRepaint();
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(colourFromRef(background()));
        painter.setPen(QPen(colourFromRef(kYellow), 4));
        // The frame is inset by one pixel inside the 550 x 730 canvas and uses the same 10 px
        // corner radius as the window's rounded mask.
        painter.drawRoundedRect(QRectF(1, 1, kMainWindowWidth - 2, kMainWindowHeight - 2), kCornerRadius, kCornerRadius);
        if (s.layout.statusBox.width() > 0) {
            painter.setPen(QPen(colourFromRef(kYellow), 2));
            painter.drawRoundedRect(QRectF(toQRect(s.layout.statusBox)).adjusted(1, 1, -1, -1), kCornerRadius, kCornerRadius);
        }
    }
    paintLogo();
    drawCloseCross(false);
    drawLabel(canvas, "Version ", 430, kVersionY, background());
    drawLabel(canvas, s.identity.clientVersion, 480, kVersionY, background());
    drawCentredText(canvas, QString::fromUtf8(kCreditLine), s.layout.credit, 12, kYellow, background());
    {
        // The icon and its rectangle are read under usbIconLock. An icon whose rectangle sits at
        // the origin is not drawn.
        std::lock_guard lock(s.skin.usbIconLock);
        const Rect& icon = s.skin.usbIconRect;
        if (!s.skin.usbIcon.isNull() && (icon.left != 0 || icon.top != 0)) {
            QPainter painter(&canvas);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(icon.left, icon.top, kUsbIconSide, kUsbIconSide), s.skin.usbIcon);
        }
    }
    s.appearance.repaintRefetch = true;
    window->flush({0, 0, kMainWindowWidth, kMainWindowHeight});
    panelInputChanged(kAllPanels);  // the full paint covered every panel
}

}  // namespace tamovox
