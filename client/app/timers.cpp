#include "timers.h"

#include "client/core/lifecycle_log.h"
#include "client/core/main_thread_jobs.h"
#include "client/core/shared_state.h"
#include "client/mainwindow/panel_timer.h"
#include "client/mainwindow/panels.h"
#include "client/mainwindow/vu_meters.h"
#include "client/transport/idle.h"
#include "client/mainwindow/speaker_panel.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <string>

namespace tamovox {

namespace {

QTimer* newTimer(int id)
{
    auto* timer = new QTimer();
    timer->setObjectName(QString("timer-%1").arg(id));
    // Coarse: Qt may shift a tick by up to 5 % so that the panel timers wake the thread together.
    timer->setTimerType(Qt::CoarseTimer);
    return timer;
}

QTimer* startTimer(int id, int periodMs, void (*work)())
{
    QTimer* timer = newTimer(id);
    QObject::connect(timer, &QTimer::timeout, work);
    timer->start(periodMs);
    return timer;
}

// The panel timers: each pauses on a tick that would draw the same picture.
struct PanelTimer {
    int id;
    int periodMs;
    PanelSet panel;
    QTimer* TimerHandles::*handle;
    bool (*tick)();
};
constexpr PanelTimer kPanelTimers[] = {  // in the order they start
    {kTimerChannelPanel, 500, kPanelChannel, &TimerHandles::channelPanel, paintChannelPanel},
    {kTimerNetworkRing, 50, kPanelNetworkRing, &TimerHandles::networkRing, paintNetworkRing},
    {kTimerKnobPanel, 1000, kPanelKnobs, &TimerHandles::knobPanel, paintKnobPanel},
    {kTimerSpeakerFetch, 1000, kPanelSpeaker, &TimerHandles::speakerFetch, speakerFetchTick},
    {kTimerHelpLine, 500, kPanelHelpLine, &TimerHandles::helpLine, paintHelpLine},
    {kTimerStatusBox, 500, kPanelStatusBox, &TimerHandles::statusBox, paintStatusBox},
    {kTimerLampPanel, 200, kPanelLamps, &TimerHandles::lampPanel, paintLampPanel},
};

// Main thread: the paused panels among panels draw now and tick again.
void wakePanels(PanelSet panels)
{
    TimerHandles& t = shared().timers;
    for (const PanelTimer& p : kPanelTimers)
        if (panels & p.panel)
            wakePanel(t.*p.handle, p.panel, p.tick);
    wakeVuMeters(panels);
}

// While the animation runs, the main thread wakes for its frames anyway: a worker's wake waits
// for the next frame and is drawn in the same repaint, rather than waking the thread for a
// repaint of its own (and its own round trip to the display). A frame longer than this would
// show the change too late.
constexpr int kFramePacingMaxMs = 100;
std::atomic<PanelSet> g_waitingForFrame{0};

void wakePanelsAtFrame()
{
    if (const PanelSet panels = g_waitingForFrame.exchange(0, std::memory_order_acq_rel))
        wakePanels(panels);
}

void stopTimer(QTimer*& timer, const char* name)
{
    if (timer) {
        timer->stop();
        delete timer;
        timer = nullptr;
    }
    logLifecycle(std::string("shutdown: stop timer ") + name);
}

void idleTick()
{
    const int seconds = countDownOneSecond();
    if (seconds >= 0) {
        paintIdleCountdown(seconds);
        return;
    }
    if (shared().timers.idle)
        shared().timers.idle->stop();
    closeAfterIdleAllowance();
}

}  // namespace

void postPanelWake(PanelSet panels)
{
    if (framePacedWakes() && !isMainThread()) {
        g_waitingForFrame.fetch_or(panels, std::memory_order_acq_rel);
        return;
    }
    postToMainThread([panels] { wakePanels(panels); });
}

void startPanelTimers()
{
    // The focus lamps follow the active window, which is no shared value: its change wakes them.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::focusWindowChanged, app, [] { panelInputChanged(kPanelLamps); });
    TimerHandles& t = shared().timers;
    for (const PanelTimer& p : kPanelTimers) {
        QTimer* timer = newTimer(p.id);
        QObject::connect(timer, &QTimer::timeout, [timer, p] { runPanelTick(timer, p.panel, p.tick); });
        timer->start(p.periodMs);
        t.*p.handle = timer;
    }
    if (QTimer* frames = t.animation; frames && frames->isActive() && frames->interval() <= kFramePacingMaxMs) {
        QObject::connect(frames, &QTimer::timeout, wakePanelsAtFrame);  // after the frame is drawn
        setFramePacedWakes(true);
    }
}

void startIdleTimer()
{
    shared().timers.idle = startTimer(kTimerIdle, 1000, idleTick);
}

void stopAllTimers()
{
    // Workers go on writing what the panels draw until the process ends: from here on nothing wakes.
    installPanelWaker(nullptr);
    setFramePacedWakes(false);
    g_waitingForFrame = 0;
    TimerHandles& t = shared().timers;
    stopTimer(t.networkRing, "3");
    stopTimer(t.lampPanel, "6");
    stopTimer(t.knobPanel, "8");
    stopTimer(t.channelPanel, "13");
    stopTimer(t.speakerFetch, "7");
    stopTimer(t.helpLine, "11");
    stopTimer(t.statusBox, "12");
    if (t.animation) {
        t.animation->stop();  // owned by the main window
        t.animation = nullptr;
    }
    logLifecycle("shutdown: stop timer animation");
    stopTimer(t.idle, "16");
}

}  // namespace tamovox
