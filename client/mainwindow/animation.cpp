/*
 * Plays a GIF in the main window's lower part. readAnimationFrames decodes every frame, scales it
 * to 150 × 150 and records where each frame differs from the one before. loadAnimation must run
 * first: it fills the file-scope state and starts a timer owned by the window. Each tick calls
 * animationStep, which paints the next frame into the window's canvas and flushes only the region
 * painted. Frame index and repaint generation live in globals shared by these calls. The timer
 * keeps the first frame's delay for every step.
 */
#include "animation.h"

#include "client/core/message_box.h"
#include "client/core/shared_state.h"
#include "main_window.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace tamovox {

namespace {

constexpr int kAnimationX = 350;
constexpr int kAnimationY = 450;

AnimationFrames g_animation;
int g_nextFrame = 0;

// Rows are read as QRgb, so the image must be a 32-bit format; the scaled frames passed here are
// ARGB32 premultiplied.
bool isOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return false;
    }
    return true;
}

// The smallest rectangle holding every pixel where two frames of one size differ.
QRect differingRect(const QImage& a, const QImage& b)
{
    // Bounds start past the opposite edges so that the first differing pixel sets all four. right
    // < 0 afterwards means nothing differed. A single changed pixel at (5, 7) gives QRect(5, 7, 1,
    // 1).
    int left = a.width(), right = -1, top = a.height(), bottom = -1;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (rowA[x] != rowB[x]) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

void findChangedRects(AnimationFrames& a)
{
    const std::size_t count = a.frames.size();
    // Frames found opaque were already converted to RGB32, so having no alpha channel is the
    // opaque test here.
    const bool opaque = std::all_of(a.frames.begin(), a.frames.end(), [](const QImage& f) { return !f.hasAlphaChannel(); });
    a.changed.assign(count, QRect(0, 0, kAnimationSide, kAnimationSide));
    if (!opaque)
        return;
    for (std::size_t i = 0; i < count; ++i)
        a.changed[i] = differingRect(a.frames[i], a.frames[(i + count - 1) % count]);
}

// −1 never equals a window generation, so the first step after loading draws a whole frame.
int g_drawnInGeneration = -1;  // the window's repaint generation the last frame was drawn in

}  // namespace

AnimationFrames readAnimationFrames(const QString& path)
{
    AnimationFrames result;
    QImageReader reader(path);
    // The format is detected from the file's bytes rather than from its name.
    reader.setDecideFormatFromContent(true);
    QImage frame;
    while (reader.read(&frame)) {
        const int delay = reader.nextImageDelay();
        QImage scaled(kAnimationSide, kAnimationSide, QImage::Format_ARGB32_Premultiplied);
        scaled.fill(Qt::transparent);
        {
            QPainter painter(&scaled);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(0, 0, kAnimationSide, kAnimationSide), frame);
        }
        // An opaque frame goes without its alpha channel: drawn over the canvas it is then a plain
        // copy of rows rather than a blend of every pixel.
        result.frames.push_back(isOpaque(scaled) ? scaled.convertToFormat(QImage::Format_RGB32) : scaled);
        result.delays.push_back(delay > 0 ? delay : kDefaultFrameDelayMs);
        // Formats without animation stop after their single image.
        if (!reader.supportsAnimation())
            break;
    }
    findChangedRects(result);
    return result;
}

void loadAnimation()
{
    MainWindow* window = mainWindow();
    if (!QFileInfo::exists(kAnimationFile)) {
        showMessageBox(window,
                       QString::fromUtf8("Il manque un fichier *.gif dans\nl’installation de Tamo-Vox\nL’application Tamo-Vox va\n"
                                         "être stopper. Cliquez sur OK\n"),
                       "Tamo-Vox System", BoxIcon::Error);
        // Queued so the window is destroyed only after this call and the message box have returned
        // to the event loop.
        if (window)
            QMetaObject::invokeMethod(window, [window] { window->destroyWindow(); }, Qt::QueuedConnection);
        return;
    }
    g_animation = readAnimationFrames(kAnimationFile);
    g_nextFrame = 0;
    g_drawnInGeneration = -1;
    if (g_animation.frames.empty() || !window)
        return;  // an undecodable file leaves the area empty
    auto* timer = new QTimer(window);
    timer->setObjectName("timer-4");
    // The timer is a child of the window, so it goes away with it.
    QObject::connect(timer, &QTimer::timeout, [] { animationStep(); });
    timer->start(g_animation.delays.front());
    shared().timers.animation = timer;
}

void animationStep()
{
    MainWindow* window = mainWindow();
    const int count = static_cast<int>(g_animation.frames.size());
    if (!window || count == 0 || g_nextFrame >= count)
        return;
    // Over the frame before, only what changed; after a full repaint, or at the first, all of it.
    QRect part(0, 0, kAnimationSide, kAnimationSide);
    // Same generation: the canvas still holds the previous frame, so only the changed part is
    // drawn. Otherwise the window was repainted and the frame is drawn whole.
    if (g_drawnInGeneration == window->repaintGeneration())
        part = g_animation.changed[static_cast<std::size_t>(g_nextFrame)];
    g_drawnInGeneration = window->repaintGeneration();
    // A frame identical to the one before paints and flushes nothing, but the index still
    // advances.
    if (!part.isEmpty()) {
        {
            QPainter painter(&window->canvas());
            painter.drawImage(QPoint(kAnimationX + part.x(), kAnimationY + part.y()), g_animation.frames[g_nextFrame], part);
        }
        // The flushed rectangle is the part moved to canvas coordinates: part (10, 20, 30 × 40)
        // flushes (360, 470) to (390, 510).
        window->flush({kAnimationX + part.left(), kAnimationY + part.top(), kAnimationX + part.left() + part.width(),
                       kAnimationY + part.top() + part.height()});
    }
    g_nextFrame = (g_nextFrame + 1) % count;
}

int animationNextFrame() { return g_nextFrame; }

}  // namespace tamovox
