/*
 * Draws the two needle meters and the coloured level bars from the audio levels in shared state.
 * Each VuMeterWindow keeps its own offscreen canvas. Its timer passes redraw's result to
 * runPanelTick, and redraw repaints dial and needle only when the clamped angle changed;
 * paintEvent then copies the canvas to the screen. The left meter's redraw also paints both level
 * bars straight onto the main window's canvas. createVuMeters builds each meter once and stores it
 * in the shared window handles, which wakeVuMeters uses to restart paused timers.
 */
#include "vu_meters.h"

#include "client/core/shared_state.h"
#include "main_window.h"
#include "panel_timer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tamovox {

namespace {

constexpr int kMeterX[2] = {200, 370};
constexpr int kMeterY = 80;
constexpr int kMeterWidth = 150;
constexpr int kMeterHeight = 84;
constexpr int kNeedleLength = 70;
constexpr int kLowestAngle = 218;
constexpr int kHighestAngle = 320;
constexpr int kBarLevelPerColumn = 128;
constexpr double kPi = 3.14159265358979323846;

// Computes each column's colour once, then copies that row of 32-bit pixels into every scanline of
// the bar, clipped to the canvas.
void drawLevelBar(QImage& canvas, const Rect& bar, int barLevel)
{
    const QRect area = QRect(bar.left, bar.top, kLevelBarWidth, bar.height()).intersected(canvas.rect());
    if (area.isEmpty())
        return;
    std::uint32_t columns[kLevelBarWidth];
    for (int i = 0; i < kLevelBarWidth; ++i)
        columns[i] = levelBarColumnColour(i, barLevel);
    for (int row = area.top(); row <= area.bottom(); ++row)
        std::copy_n(columns + (area.left() - bar.left), area.width(),
                    reinterpret_cast<std::uint32_t*>(canvas.scanLine(row)) + area.left());
}

}  // namespace

int needleAngle(int meterAngle)
{
    // For example, 250 stays 250, while 100 or 400 fall back to 218, the needle's rest position.
    return meterAngle >= kLowestAngle && meterAngle <= kHighestAngle ? meterAngle : kLowestAngle;
}

std::uint32_t levelBarColumnColour(int column, int barLevel)
{
    // One column per 128 of level, clamped to 0..150: a level of 6400 fills 50 columns, and 19200
    // or more fills all 150.
    const int filled = std::clamp(barLevel / kBarLevelPerColumn, 0, kLevelBarWidth);
    if (column >= filled)
        return 0xFFFFFFFFu;
    const float x = static_cast<float>(column) / static_cast<float>(kLevelBarWidth);
    int red = 255;
    int green = 0;
    // Gradient along x = column/150. Below 0.7 green stays full and red rises: column 70 gives red
    // 170. From 0.7 to 0.9 red is full and green falls: column 120 gives green 128. From 0.9 on
    // the column is pure red.
    if (static_cast<double>(x) < 0.7) {
        red = static_cast<int>(static_cast<double>(x) / 0.7 * 255);
        green = 255;
    } else if (static_cast<double>(x) < 0.9) {
        green = 255 - static_cast<int>((static_cast<double>(x) - 0.7) / 0.2 * 255);
    }
    return 0xFF000000u | static_cast<std::uint32_t>(red) << 16 | static_cast<std::uint32_t>(green) << 8;
}

bool redrawLevelBars()
{
    MainWindow* window = mainWindow();
    if (!window)
        return false;
    SharedState& s = shared();
    const Rect bars[2] = {s.layout.levelBarLeft, s.layout.levelBarRight};
    PanelCaches::LevelBars& cache = s.panels.levelBars;
    // Resetting the cached counts to -1 forces both bars to be drawn again once the main window's
    // repaint generation has moved on.
    if (window->repaintGeneration() != cache.drawnGeneration) {
        cache.drawnColumns[0] = cache.drawnColumns[1] = -1;
        cache.drawnGeneration = window->repaintGeneration();
    }
    bool drawn = false;
    for (int side = 0; side < 2; ++side) {
        if (bars[side].width() <= 0)
            continue;  // not laid out yet
        const int level = s.audio.barLevel[side];
        const int columns = std::clamp(level / kBarLevelPerColumn, 0, kLevelBarWidth);
        // Compares column counts, not raw levels, so a change within the same 128-step column
        // draws nothing.
        if (columns == cache.drawnColumns[side])
            continue;  // the same columns coloured: the same picture
        cache.drawnColumns[side] = columns;
        drawLevelBar(window->canvas(), bars[side], level);
        window->flush(bars[side]);
        drawn = true;
    }
    return drawn;
}

VuMeterWindow::VuMeterWindow(MeterSide side, QWidget* parent)
    : QWidget(parent), side_(side), dial_(QString::fromUtf8(kVuMeterFile)),
      canvas_(kMeterWidth, kMeterHeight, QImage::Format_ARGB32_Premultiplied)
{
    setObjectName(side == MeterSide::Left ? "VuMeterLeftClass" : "VuMeterRightClass");
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The widget is marked opaque, so the canvas must hold defined pixels before the first tick
    // paints the dial.
    canvas_.fill(QColor(160, 160, 160));  // the stock grey until the first tick
    setGeometry(kMeterX[static_cast<int>(side)], kMeterY, kMeterWidth, kMeterHeight);
    timer_ = new QTimer(this);
    timer_->setObjectName(side == MeterSide::Left ? "timer-vu-1" : "timer-vu-2");
    // Each tick hands this meter's panel bit and redraw to runPanelTick, which pauses the timer
    // when nothing was drawn.
    connect(timer_, &QTimer::timeout, this, [this] { runPanelTick(timer_, panel(), [this] { return redraw(); }); });
    timer_->start(kVuTimerPeriodMs);
    show();
}

bool VuMeterWindow::redraw()
{
    // Only the left meter draws the bars, so they are drawn once per period, not twice.
    const bool bars = side_ == MeterSide::Left && redrawLevelBars();
    const int angle = needleAngle(shared().audio.meterAngle[static_cast<int>(side_)]);
    if (angle == drawnAngle_)
        return bars;  // a still needle: the canvas already shows it
    drawnAngle_ = angle;
    const int w = dial_.width();
    const int h = dial_.height();
    {
        QPainter painter(&canvas_);
        // Source mode replaces the canvas with the dial outright, wiping the previous needle
        // before the new one is drawn over it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (!dial_.isNull())
            painter.drawImage(QPoint(0, 0), dial_);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(80, 80, 255), 3, Qt::SolidLine, Qt::FlatCap));
        // Degrees to radians. The tip lies at the pivot plus (cos, sin) times 70 in screen
        // coordinates. 270 points straight up, 218 up-left at about (-55, -43), and 320 up-right
        // at about (+53, -45).
        const double theta = angle * kPi / 180.0;
        const QPoint pivot(w / 2, h);
        const QPoint tip(pivot.x() - static_cast<int>(std::cos(theta) * -kNeedleLength),
                         pivot.y() - static_cast<int>(std::sin(theta) * -kNeedleLength));
        painter.drawLine(pivot, tip);
    }
    update();
    return true;
}

PanelSet VuMeterWindow::panel() const { return side_ == MeterSide::Left ? kPanelVuLeft : kPanelVuRight; }

void VuMeterWindow::wake()
{
    wakePanel(timer_, panel(), [this] { return redraw(); });
}

void wakeVuMeters(PanelSet panels)
{
    WindowHandles& handles = shared().windows;
    if ((panels & kPanelVuLeft) && handles.vuMeterLeft)
        static_cast<VuMeterWindow*>(handles.vuMeterLeft)->wake();
    if ((panels & kPanelVuRight) && handles.vuMeterRight)
        static_cast<VuMeterWindow*>(handles.vuMeterRight)->wake();
}

void VuMeterWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Copies only the exposed part of the canvas.
    painter.drawImage(event->rect(), canvas_, event->rect());
}

bool createVuMeters()
{
    MainWindow* window = mainWindow();
    WindowHandles& handles = shared().windows;
    if (!window) {
        handles.vuMeterLeft = nullptr;
        handles.vuMeterRight = nullptr;
        return false;
    }
    // Only missing meters are created, so a repeated call adds no duplicates.
    if (!handles.vuMeterLeft)
        handles.vuMeterLeft = new VuMeterWindow(MeterSide::Left, window);
    if (!handles.vuMeterRight)
        handles.vuMeterRight = new VuMeterWindow(MeterSide::Right, window);
    return true;
}

}  // namespace tamovox
