// The panel timers pause while their pictures stand still, and what the user sees does not change:
// a lamp set by a worker thread, a meter that moves and the countdown show as soon as the main
// thread runs, with each timer back at its own period.
#include "window_fixture.h"

#include "client/app/timers.h"
#include "client/core/panel_inputs.h"
#include "client/platform/audio_backend_memory.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace tamovox;

QColor lampColour(Lamp lamp) { return QColor(shared().skin.lamps[lampBitmapIndex(lamp)].pixel(7, 7)); }

// Runs the main thread's events until done() or the deadline; whether done() came true.
template <typename Done>
bool runEventsUntil(Done done, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A worker thread's write, as the receive, audio and supervisor threads make them.
template <typename Write>
void fromWorker(Write write)
{
    std::thread worker(write);
    worker.join();
}

class PanelPause : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = test::openWindow();
        SharedState& s = shared();
        // Nothing for the speaker timer to fetch: no web server here.
        s.appearance.repaintRefetch = false;
        s.web.lastImageNumber = s.web.lastProfileNumber = s.channel.talkerId;
        installPanelWaker(postPanelWake);
        startPanelTimers();
    }
    void TearDown() override { stopAllTimers(); }

    static bool paused(PanelSet panels) { return (pausedPanels() & panels) == panels; }

    MainWindow* window = nullptr;
};

constexpr PanelSet kStillPanels = kPanelChannel | kPanelNetworkRing | kPanelKnobs | kPanelSpeaker | kPanelHelpLine |
                                  kPanelStatusBox | kPanelLamps | kPanelVuLeft | kPanelVuRight;

TEST_F(PanelPause, StillPanelsStopTheirTimersAndAChangeShowsAtOnce)
{
    SharedState& s = shared();
    ASSERT_TRUE(runEventsUntil([] { return paused(kStillPanels); })) << "paused: " << pausedPanels();
    EXPECT_FALSE(s.timers.lampPanel->isActive());
    EXPECT_FALSE(s.timers.networkRing->isActive());

    // A lamp of the lamp panel and one of the ring, set by a worker: drawn by the wake itself,
    // and a lone change leaves both paused (no timer tick just to find nothing new).
    fromWorker([&s] {
        s.lamps.peer = Lamp::Red;
        s.lamps.activity[8] = Lamp::Green;
    });
    QApplication::processEvents();
    EXPECT_EQ(test::pixel(window->canvas(), 427, 277), lampColour(Lamp::Red)) << "P2P";
    EXPECT_EQ(test::pixel(window->canvas(), 427, 347), lampColour(Lamp::Green)) << "ring lamp 8";
    EXPECT_FALSE(s.timers.lampPanel->isActive());
    EXPECT_TRUE(paused(kPanelLamps | kPanelNetworkRing));
    // Changes faster than the period: the timers run again, each with its own period.
    fromWorker([&s] {
        s.lamps.peer = Lamp::Green;
        s.lamps.activity[8] = Lamp::Red;
    });
    QApplication::processEvents();
    EXPECT_EQ(test::pixel(window->canvas(), 427, 277), lampColour(Lamp::Green)) << "P2P";
    EXPECT_EQ(test::pixel(window->canvas(), 427, 347), lampColour(Lamp::Red)) << "ring lamp 8";
    ASSERT_TRUE(s.timers.lampPanel->isActive());
    ASSERT_TRUE(s.timers.networkRing->isActive());
    EXPECT_EQ(s.timers.lampPanel->interval(), 200);
    EXPECT_EQ(s.timers.networkRing->interval(), 50);
    EXPECT_EQ(s.timers.lampPanel->objectName(), "timer-6");

    // A needle that moves, and the level bar under it.
    auto* left = static_cast<VuMeterWindow*>(s.windows.vuMeterLeft);
    fromWorker([&s] {
        s.audio.meterAngle[0] = 270;  // straight up
        s.audio.barLevel[0] = 1280;   // ten columns
    });
    QApplication::processEvents();
    EXPECT_LE(std::abs(test::pixel(left->canvas(), 75, 30).blue() - 255), 40) << "needle straight up";
    EXPECT_EQ(test::pixel(window->canvas(), 209, 170), QColor(21, 255, 0)) << "left bar column 9";

    // Nothing changes any more: they pause again, and a second change wakes them again.
    ASSERT_TRUE(runEventsUntil([] { return paused(kPanelLamps | kPanelNetworkRing | kPanelVuLeft); }));
    fromWorker([&s] { s.lamps.peer = Lamp::Yellow; });
    QApplication::processEvents();
    EXPECT_EQ(test::pixel(window->canvas(), 427, 277), lampColour(Lamp::Yellow)) << "P2P";

    // A change made on the main thread wakes its panel there and then; a volume that the sound
    // server reports changed wakes the knob panel.
    const QImage countBefore = window->canvas().copy(160, 168, 40, 14);
    s.channel.currentChannelCount = 7;
    EXPECT_NE(window->canvas().copy(160, 168, 40, 14), countBefore) << "the channel's count";
    fromWorker([] { memory_audio::setVolume(VolumeTarget::Sink, 0.25f); });
    QApplication::processEvents();
    EXPECT_TRUE(s.timers.knobPanel->isActive());
}

// While the animation runs, a worker's change is drawn with the next frame, not by a wake of its
// own; changes on the main thread still show at once.
TEST_F(PanelPause, WhileTheAnimationRunsAWorkersChangeWaitsForTheNextFrame)
{
    SharedState& s = shared();
    stopAllTimers();
    auto frames = std::make_unique<QTimer>();
    frames->start(80);
    s.timers.animation = frames.get();
    installPanelWaker(postPanelWake);
    startPanelTimers();
    ASSERT_TRUE(runEventsUntil([] { return paused(kStillPanels); })) << "paused: " << pausedPanels();

    // No frame comes: the change waits.
    frames->stop();
    fromWorker([&s] { s.lamps.peer = Lamp::Red; });
    runEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_NE(test::pixel(window->canvas(), 427, 277), lampColour(Lamp::Red)) << "drawn before any frame";
    frames->start();
    EXPECT_TRUE(runEventsUntil([&] { return test::pixel(window->canvas(), 427, 277) == lampColour(Lamp::Red); }));

    // A lamp stepping faster than its panel's period is drawn frame by frame, its timer left paused.
    for (Lamp lamp : {Lamp::Green, Lamp::Yellow, Lamp::Blue, Lamp::Red}) {
        SCOPED_TRACE(static_cast<int>(lamp));
        fromWorker([&s, lamp] { s.lamps.peer = lamp; });
        EXPECT_TRUE(runEventsUntil([&] { return test::pixel(window->canvas(), 427, 277) == lampColour(lamp); }));
    }
    EXPECT_FALSE(s.timers.lampPanel->isActive());

    const QImage countBefore = window->canvas().copy(160, 168, 40, 14);
    s.channel.currentChannelCount = 9;
    EXPECT_NE(window->canvas().copy(160, 168, 40, 14), countBefore) << "a main-thread change, drawn at once";

    stopAllTimers();
}

TEST_F(PanelPause, TheCountdownGoesOnEverySecondWhileTheOthersRest)
{
    SharedState& s = shared();
    s.idle.idleCountdown = 100;
    startIdleTimer();
    ASSERT_TRUE(runEventsUntil([] { return paused(kPanelLamps | kPanelNetworkRing | kPanelVuLeft | kPanelVuRight); }));
    const Rect& r = s.layout.countdown;
    auto shown = [&] { return window->canvas().copy(r.left, r.top, r.width(), r.height()); };
    for (int tick = 0; tick < 2; ++tick) {
        SCOPED_TRACE(tick);
        const QImage before = shown();
        const int seconds = s.idle.idleCountdown;
        ASSERT_TRUE(runEventsUntil([&] { return s.idle.idleCountdown < seconds; }));
        EXPECT_NE(shown(), before) << "each new time is drawn with its tick";
    }
    EXPECT_TRUE(s.timers.idle->isActive());
}

}  // namespace
