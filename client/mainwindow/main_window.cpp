#include "main_window.h"

#include "client/core/shared_state.h"
#include "input.h"
#include "main_paint.h"
#include "client/platform/instance_lock.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace tamovox {

namespace {
bool g_quitPosted = false;
bool g_mainLoopRunning = false;

QBitmap roundedMask()
{
    QBitmap mask(kMainWindowWidth, kMainWindowHeight);
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRect(0, 0, kMainWindowWidth, kMainWindowHeight), 10, 10);
    return mask;
}

// Under Wayland a mask only shapes where the window takes input: the corners are cut by painting
// them transparent instead.
bool cornersPaintedTransparent() { return QGuiApplication::platformName().startsWith("wayland"); }
}  // namespace

MainWindow::MainWindow()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      canvas_(kMainWindowWidth, kMainWindowHeight, QImage::Format_RGB32)
{
    canvas_.fill(Qt::black);
    setWindowTitle("TAMO-VOX");
    setFixedSize(kMainWindowWidth, kMainWindowHeight);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    const QBitmap mask = roundedMask();
    setMask(mask);
    if (cornersPaintedTransparent()) {
        setAttribute(Qt::WA_TranslucentBackground);
        corners_ = QRegion(rect()) - QRegion(mask);
    }
}

void MainWindow::flush(const Rect& rect)
{
    update(QRect(rect.left, rect.top, rect.width(), rect.height()));
}

void MainWindow::destroyWindow()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    releaseInstanceLock();
    for (QImage& bitmap : shared().skin.channel)
        bitmap = QImage();
    hide();
    g_quitPosted = true;
    if (g_mainLoopRunning)
        QCoreApplication::exit(0);
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    // Rectangle by rectangle, each clipped to itself: one repaint often carries the animation and
    // lamps far from it. Their bounding rectangle would copy what did not change, and under the
    // region's clip the toolkit blends span by span on its pooled threads (33 wakes a second).
    QPainter painter(this);
    for (const QRect& rect : event->region()) {
        painter.setClipRect(rect);
        painter.drawImage(rect, canvas_, rect);
    }
    if (const QRegion corners = corners_ & event->region(); !corners.isEmpty()) {
        painter.setClipRegion(corners);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The full static repaint runs when the window is shown (first time or after being hidden),
    // from the message loop like a paint request, once start-up has set the layout. Later
    // update() calls only blit the canvas.
    QMetaObject::invokeMethod(this, [] { paintMainWindow(); }, Qt::QueuedConnection);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Without a window manager nobody turns Alt+F4 into a close request: do it here.
    if (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier)) {
        close();
        return;
    }
    handleKeyDown(*event);
}
void MainWindow::keyReleaseEvent(QKeyEvent* event) { handleKeyUp(*event); }
void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        return;
    }
    handleMouseMove(event->position().toPoint().x(), event->position().toPoint().y());
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // The drag strip acts as the caption. The window system moves the window where it can (a
        // Wayland compositor places windows itself and ignores a program's moves); a bare X server
        // without a window manager cannot, and there the window follows the mouse itself.
        if (handleLeftButtonDown(p.x(), p.y()) && !(windowHandle() && windowHandle()->startSystemMove())) {
            dragging_ = true;
            dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        }
    } else if (event->button() == Qt::RightButton)
        handleRightButtonDown(p.x(), p.y());
}

void MainWindow::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Alt+F4 and the window manager's close go through the destroy handling.
    destroyWindow();
    event->accept();
}

void MainWindow::changeEvent(QEvent* event) { QWidget::changeEvent(event); }

MainWindow* mainWindow() { return static_cast<MainWindow*>(shared().windows.mainWindow.load()); }

MainWindow* createMainWindow()
{
    auto* window = new MainWindow();
    shared().windows.mainWindow = window;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        window->move(area.x() + area.width() / 2 - kMainWindowWidth / 2, area.y() + area.height() / 2 - kMainWindowHeight / 2);
    }
    window->show();
    window->activateWindow();  // shown active, as a new top-level window is
    return window;
}

bool quitPosted() { return g_quitPosted; }
void setMainLoopRunning(bool running) { g_mainLoopRunning = running; }

}  // namespace tamovox
