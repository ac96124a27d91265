/*
 * Runs the group list window. It animates open out of the main window and paints a gradient once
 * open. Each second it asks the web worker for one channel row's member pictures and paints the
 * answer into an off-screen canvas, which paintEvent copies whole. tick and drawRow share
 * fetchUnderWay_, so only one fetch is out at a time. The per-window serial lets drawRow drop
 * answers meant for an earlier window.
 */
#include "group_window.h"

#include "group_layout.h"
#include "main_window.h"
#include "network_layout.h"
#include "window_opening.h"
#include "window_toggles.h"
#include "client/core/lifecycle_log.h"
#include "client/core/main_thread_jobs.h"
#include "client/core/shared_state.h"
#include "client/imaging/draw_helpers.h"
#include "client/web/web_worker.h"
#include "client/imaging/qt_rect.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace tamovox {

namespace {

const QColor kWindowBlue(0, 0, 255);      // before the gradient is drawn
const QColor kGradientEnd(255, 255, 255);
const QColor kSlotGreen(0, 255, 0);
const QColor kMarkerRed(255, 0, 0);
const QColor kMarkerErase(100, 150, 255);
const QColor kTextWhite(255, 255, 255);
constexpr int kNumberTextPx = 12;
constexpr int kFooterTextPx = 15;

int lastSerial = 0;  // main thread: tells an answer for a closed window from one for this one


QFont groupFont(int pixels)
{
    QFont font("DejaVu Sans");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

QWidget* createGroupWindow()
{
    // The ready flag stays false until opened() ends the opening animation, and tick returns early
    // while it is false.
    shared().windows.groupWindowReady = false;
    return new GroupWindow(mainWindow());
}

}  // namespace

GroupWindow::GroupWindow(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      canvas_(kGroupFinalWidth, kGroupFinalHeight, QImage::Format_ARGB32),
      tick_(new QTimer(this)),
      serial_(++lastSerial)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(kGroupWindowTitle);
    // The canvas has the final size from the start, so paint events during the opening show plain
    // blue.
    canvas_.fill(kWindowBlue);
    const QRect main = owner ? owner->frameGeometry() : QRect();
    connect(tick_, &QTimer::timeout, this, &GroupWindow::tick);
    // The animation object walks the opening frames and calls opened() after the last one; the
    // tick timer starts only then.
    new WindowOpening(this, groupOpeningFrames(main.x(), main.y()), groupOpeningStepMs, [this] { opened(); });
    show();
}

GroupWindow::~GroupWindow()
{
    clearReadyUnlessReopened(this, shared().windows.groupWindow, shared().windows.groupWindowReady);
}

void GroupWindow::opened()
{
    setFixedSize(kGroupFinalWidth, kGroupFinalHeight);
    // Blue at the top to white at the window's own bottom, wherever it stands on the screen.
    QLinearGradient gradient(0, 0, 0, kGroupFinalHeight);
    gradient.setColorAt(0, kWindowBlue);
    gradient.setColorAt(1, kGradientEnd);
    QPainter(&canvas_).fillRect(canvas_.rect(), gradient);
    // A copy of the clean gradient; restoreBackground takes patches from it to clear old text
    // before drawing it again.
    background_ = canvas_.copy();
    update();
    shared().windows.groupWindowReady = true;
    if (QWidget* owner = parentWidget())
        owner->activateWindow();
    tick_->start(kGroupTickMs);
}

void GroupWindow::tick()
{
    SharedState& s = shared();
    if (!s.windows.groupWindowReady || fetchUnderWay_)
        return;
    int& row = s.windows.groupRow;
    // The row lives in shared state and may hold any value; clamping keeps the request within
    // channels 1 to 10.
    row = std::clamp(row, kGroupFirstRow, kGroupLastRow);
    MemberPictures request = membersInTable(row);
    request.serial = serial_;
    // A row with no members needs no fetch: it is drawn at once without the web worker, and the
    // cycle moves on.
    if (request.numbers.empty()) {
        row = nextGroupRow(row);
        drawRow(request);
        return;
    }
    // The request is copied into the job and moved into the reply. The reply looks the window up
    // again on the main thread, so a window closed meanwhile gets nothing, and a newer one drops
    // the reply by serial.
    const bool queued = runOnWebWorker([request]() mutable {
        fetchMemberPictures(request);
        postToMainThread([answer = std::move(request)] {
            if (GroupWindow* window = groupWindow())
                window->drawRow(answer);
        });
    });
    // When the worker refuses the job, the row is not advanced and the flag stays clear, so the
    // next tick asks for the same row again.
    if (!queued) {
        logDiagnostic("group window: web worker busy, pictures not asked");
        return;
    }
    fetchUnderWay_ = true;
    row = nextGroupRow(row);
}

void GroupWindow::restoreBackground(const QRect& area)
{
    QPainter painter(&canvas_);
    // Source mode copies the gradient pixels as they are, replacing the old text rather than
    // blending over it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(area.topLeft(), background_, area);
}

void GroupWindow::drawRow(const MemberPictures& answer)
{
    // An answer from an earlier window leaves this window's fetch flag untouched.
    if (answer.serial != serial_)
        return;
    fetchUnderWay_ = false;
    const int row = answer.channel;
    {
        QPainter painter(&canvas_);
        for (int slot = 0; slot < kGroupSlots; ++slot)
            painter.fillRect(toQRect(groupSlotRect(row, slot)), kSlotGreen);
    }
    // Only tiles planned as pictures are drawn; the other slots stay green.
    for (const TilePlan& tile : networkTilePlan(answer.outcomes, answer.count)) {
        if (tile.fill != TileFill::Picture)
            continue;
        const Rect r = groupSlotRect(row, tile.place);
        drawScaled(canvas_, answer.pictures[tile.member], r.left, r.top, r.width(), r.height());
    }
    const QRect number = toQRect(groupNumberRect(row));
    restoreBackground(number);
    const QRect footers[2] = {toQRect(groupFooterRect(0, width())), toQRect(groupFooterRect(1, width()))};
    for (const QRect& band : footers)
        restoreBackground(band);
    QPainter painter(&canvas_);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(kTextWhite);
    painter.setFont(groupFont(kNumberTextPx));
    // Two digits, zero-padded: row 3 shows "03".
    painter.drawText(number, Qt::AlignCenter, QString("%1").arg(row, 2, 10, QChar('0')));
    painter.fillRect(toQRect(groupMarkerRect(row, width())), kMarkerRed);
    // The previous row's marker is painted over, so only the row just drawn is marked.
    painter.fillRect(toQRect(groupMarkerRect(previousGroupRow(row), width())), kMarkerErase);
    painter.setFont(groupFont(kFooterTextPx));
    for (int line = 0; line < 2; ++line)
        painter.drawText(footers[line], Qt::AlignCenter, QString::fromUtf8(kGroupFooterLines[line]));
    painter.end();
    update();
}

void GroupWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, canvas_);
}

GroupWindow* groupWindow() { return dynamic_cast<GroupWindow*>(shared().windows.groupWindow); }

void toggleGroupWindow()
{
    toggleSecondaryWindow(shared().windows.groupWindowOpen, shared().windows.groupWindow, createGroupWindow);
}

}  // namespace tamovox
