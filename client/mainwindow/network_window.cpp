/*
 * Shows the selected channel's members as picture tiles in a window that grows out of the main
 * window's right side. The opening steps through networkOpeningFrames every 20 ms and then calls
 * opened, which marks the window ready, starts the one-second tick and asks for a full draw. When
 * networkDrawStep says Fetch, a request tagged with this window's serial goes to the web worker.
 * The answer comes back on the main thread, where showPictures paints the tiles into canvas_ and
 * paintEvent copies canvas_ to the screen. Only one fetch runs at a time, and draws asked for
 * during it become one more fetch.
 */
#include "network_window.h"

#include "main_window.h"
#include "window_opening.h"
#include "window_toggles.h"
#include "client/core/lifecycle_log.h"
#include "client/core/main_thread_jobs.h"
#include "client/core/shared_state.h"
#include "client/imaging/draw_helpers.h"
#include "client/web/member_pictures.h"
#include "client/web/web_worker.h"
#include "client/imaging/qt_rect.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace tamovox {

namespace {

const QColor kNetworkBackground(255, 255, 0);
const QColor kFreePlace(0, 255, 0);
int lastSerial = 0;  // main thread: tells an answer for a closed window from one for this one

// Clears the ready flag and the count the ticks compare with, so the new window starts from
// neither the last window's state nor its last count.
QWidget* createNetworkWindow()
{
    WindowHandles& w = shared().windows;
    w.networkWindowReady = false;
    w.networkLastDrawnCount = -1;
    return new NetworkWindow(mainWindow());
}

}  // namespace

// The canvas has the final size from the start, while the window itself grows frame by frame. With
// no owner, QRect() puts the frames' origin at the screen's (0, 0).
NetworkWindow::NetworkWindow(QWidget* owner)
    : QWidget(owner, Qt::Window),
      canvas_(kNetworkFinalWidth, kNetworkFinalHeight, QImage::Format_ARGB32),
      tick_(new QTimer(this)),
      serial_(++lastSerial)
{
    // close() at a Close step therefore destroys the window, and the destructor runs.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(kNetworkWindowTitle);
    canvas_.fill(kNetworkBackground);
    const QRect main = owner ? owner->frameGeometry() : QRect();
    connect(tick_, &QTimer::timeout, this, [this] { draw(NetworkDrawMode::ChangedOnly); });
    new WindowOpening(this, networkOpeningFrames(main.x() + main.width(), main.y()),
                      [](std::size_t) { return kNetworkOpeningStepMs; }, [this] { opened(); });
    show();
}

NetworkWindow::~NetworkWindow()
{
    clearReadyUnlessReopened(this, shared().windows.networkWindow, shared().windows.networkWindowReady);
}

// Ready must be set before draw, which returns at once while it is false.
void NetworkWindow::opened()
{
    shared().windows.networkWindowReady = true;
    if (QWidget* owner = parentWidget())
        owner->activateWindow();
    tick_->start(kNetworkTickMs);
    draw(NetworkDrawMode::Full);
}

void NetworkWindow::draw(NetworkDrawMode mode)
{
    SharedState& s = shared();
    if (!s.windows.networkWindowReady)
        return;
    const int count = s.channel.currentChannelCount.load();
    switch (networkDrawStep(mode, s.channel.channelPort, count, s.windows.networkLastDrawnCount)) {
    case NetworkDrawStep::Close: close(); return;
    case NetworkDrawStep::Nothing: return;
    case NetworkDrawStep::Fetch: break;
    }
    // Only ticks record the count, so a Full draw leaves the ticks' comparison as it was.
    if (mode == NetworkDrawMode::ChangedOnly)
        s.windows.networkLastDrawnCount = count;
    // A draw while a fetch runs only sets a flag, so the worker never holds two requests from this
    // window.
    if (fetchUnderWay_)
        fetchAgain_ = true;
    else
        fetchPictures();
}

void NetworkWindow::fetchPictures()
{
    const int channel = shared().channel.channelPort - kFirstChannelPort;
    if (channel < 0 || channel >= kChannelCount)
        return;
    MemberPictures request = membersInTable(channel);
    request.serial = serial_;
    // The request is copied into the job. The answer looks the window up again on the main thread
    // because this one may have closed meanwhile.
    const bool queued = runOnWebWorker([request]() mutable {
        fetchMemberPictures(request);
        postToMainThread([answer = std::move(request)] {
            if (NetworkWindow* window = networkWindow())
                window->showPictures(answer);
        });
    });
    // If the job was not queued, no fetch is under way, and the next draw that reaches Fetch tries
    // again.
    fetchUnderWay_ = queued;
    if (!queued)
        logDiagnostic("network window: web worker busy, pictures not asked");
}

void NetworkWindow::showPictures(const MemberPictures& answer)
{
    // An answer whose serial is not this window's was asked for by an earlier window and is
    // dropped before any state changes.
    if (answer.serial != serial_)
        return;
    fetchUnderWay_ = false;
    // The follow-up fetch is asked for before this answer is drawn. Its own answer draws the tiles
    // again.
    if (fetchAgain_) {
        fetchAgain_ = false;
        fetchPictures();
    }
    // Another channel chosen meanwhile: its own fetch follows, since the count was reset.
    if (answer.channel != shared().channel.channelPort - kFirstChannelPort)
        return;
    // Empty tiles get nothing drawn, so the yellow background shows through.
    canvas_.fill(kNetworkBackground);
    for (const TilePlan& tile : networkTilePlan(answer.outcomes, answer.count)) {
        const Rect r = networkTileRect(tile.place);
        if (tile.fill == TileFill::Green) {
            QPainter(&canvas_).fillRect(toQRect(r), kFreePlace);
        } else if (tile.fill == TileFill::Picture) {
            drawScaled(canvas_, answer.pictures[tile.member], r.left, r.top, r.width(), r.height());
        }
    }
    update();
}

void NetworkWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, canvas_);
}

// Null when no window is open or the shared pointer holds a widget of another type.
NetworkWindow* networkWindow() { return dynamic_cast<NetworkWindow*>(shared().windows.networkWindow); }

void toggleNetworkWindow()
{
    // Channel 0 has no correspondents to show.
    if (shared().channel.channelPort == kFirstChannelPort)
        return;
    toggleSecondaryWindow(shared().windows.networkWindowOpen, shared().windows.networkWindow, createNetworkWindow);
}

}  // namespace tamovox
