// Two tamovox clients in a call: what each user hears, the Opus path's channels, and a call that
// survives its sound server and its voice server going away and coming back.
//
// Push-to-talk is the space bar, sent with xdotool to the client's window under Xvfb: the same
// path as a user's key press. Each test has its own daemon, voice server address and display, and
// waits for sound to arrive rather than for a fixed time.
#include "call_fixture.h"

#include <gtest/gtest.h>

#include "client/audio/jitter_buffer.h"
#include "client/audio/latency.h"
#include "tests/support/stall_maker.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

namespace tamovox::e2e {
namespace {

constexpr int kRate = 8000;
constexpr double kSilenceRms = 100;  // far below the 440 Hz mouth, which arrives at about 11000
constexpr double kToneRms = 2000;
constexpr int kArrivalMs = 30000;    // generous: only a fault takes this long, a busy machine does not

struct Heard {
    std::vector<std::int16_t> a, b;
};

class Call : public ::testing::Test {
protected:
    void startNetwork(const std::vector<std::string>& pulseArgs)
    {
        net = std::make_unique<CallNetwork>();
        ASSERT_TRUE(net->startPulse(pulseArgs)) << net->why();
        ASSERT_TRUE(net->startVoiceServer()) << net->why();
        ASSERT_TRUE(net->startDisplay()) << net->why();
    }
    void startCall(const std::vector<std::string>& clientEnv = {})
    {
        if (std::string why = CallNetwork::missingPrerequisite(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_NO_FATAL_FAILURE(startNetwork({"earA", "earB", "--mouth", "mouthA=440", "--mouth", "mouthB=660"}));
        a = net->startClient({"a", "1000000000000001", "mouthA.monitor", "earA", clientEnv});
        b = net->startClient({"b", "1000000000000002", "mouthB.monitor", "earB", clientEnv});
        windowA = net->mainWindowOf(a);
        windowB = net->mainWindowOf(b);
        ASSERT_NE(windowA, 0u) << "A's window did not appear\n" << readFile(a.log);
        ASSERT_NE(windowB, 0u) << "B's window did not appear\n" << readFile(b.log);
        // Each greets its user with a chime: the call starts once both ears are quiet.
        ASSERT_TRUE(net->waitForChimesPlayed(kArrivalMs));
        ASSERT_TRUE(net->waitForSilence("earA.monitor", kSilenceRms, kArrivalMs));
        ASSERT_TRUE(net->waitForSilence("earB.monitor", kSilenceRms, kArrivalMs));
    }

    // Holds space on one window until the other ear hears it (the listener's playback drained, the
    // talker's microphone open, the playout filled), then records both ears for a second.
    Heard talk(unsigned long window)
    {
        const std::string listener = window == windowA ? "earB.monitor" : "earA.monitor";
        Heard heard;
        EXPECT_TRUE(net->keyDown(window, "space"));
        EXPECT_TRUE(net->waitForSound(listener, kToneRms, kArrivalMs)) << "nothing reached " << listener;
        recordBoth(heard);
        EXPECT_TRUE(net->keyUp(window, "space"));
        EXPECT_TRUE(net->waitForSilence(listener, kSilenceRms, kArrivalMs)) << listener << " still sounds after the release";
        return heard;
    }
    // Holds space where nothing can arrive: what both ears hear meanwhile.
    Heard talkUnheard(unsigned long window)
    {
        Heard heard;
        EXPECT_TRUE(net->keyDown(window, "space"));
        recordBoth(heard, 2000);
        EXPECT_TRUE(net->keyUp(window, "space"));
        return heard;
    }
    void recordBoth(Heard& heard, int ms = 1000)
    {
        auto earA = std::async(std::launch::async, [&] { return record(net->pulseServer(), "earA.monitor", kRate, ms); });
        heard.b = record(net->pulseServer(), "earB.monitor", kRate, ms);
        heard.a = earA.get();
    }

    void keepRecording(const std::string& name, const std::vector<std::int16_t>& v)
    {
        if (const char* keep = std::getenv("TAMOVOX_KEEP_TEST_DIR"); keep && *keep)
            writeRaw(net->dir() + "/" + name + ".raw", v);
    }
    void expectTone(const std::vector<std::int16_t>& v, double hz, const char* who)
    {
        SCOPED_TRACE(who);
        ASSERT_FALSE(v.empty());
        keepRecording(who, v);
        EXPECT_GT(rms(v, 0), kToneRms);
        EXPECT_NEAR(crossingFrequency(v, 0, kRate), hz, hz * 0.02);
    }
    void expectSilence(const std::vector<std::int16_t>& v, const char* who)
    {
        SCOPED_TRACE(who);
        ASSERT_FALSE(v.empty());
        EXPECT_LT(rms(v, 0), kSilenceRms);
        EXPECT_LT(rms(v, 1), kSilenceRms);
    }

    void TearDown() override
    {
        if (net && HasFailure()) {
            for (const Child* c : {&a, &b})
                if (!c->log.empty())
                    std::fprintf(stderr, "---- %s\n%s\n", c->log.c_str(), readFile(c->log).c_str());
            std::fprintf(stderr, "---- voice server\n%s\n", readFile(net->dir() + "/voice-server.log").c_str());
            std::fprintf(stderr, "---- display\n%s\n", readFile(net->displayLog()).c_str());
        }
    }

    std::unique_ptr<CallNetwork> net;
    Child a, b;
    unsigned long windowA = 0, windowB = 0;
};

TEST_F(Call, EachHearsTheOtherAndNeverItself)
{
    ASSERT_NO_FATAL_FAILURE(startCall());
    Heard first = talk(windowA);
    expectTone(first.b, 440, "B hears A");
    expectSilence(first.a, "A does not hear itself");
    // After the release both listen again: now B talks and A hears it.
    Heard second = talk(windowB);
    expectTone(second.a, 660, "A hears B");
    expectSilence(second.b, "B does not hear itself");
    EXPECT_TRUE(alive(a));
    EXPECT_TRUE(alive(b));
}

using Clock = std::chrono::steady_clock;

// Nanoseconds the task has waited on a run queue since it began (/proc/.../schedstat); -1 when gone.
long long runQueueWait(const std::string& task)
{
    std::FILE* f = std::fopen((task + "/schedstat").c_str(), "r");
    if (!f)
        return -1;
    long long ran = 0, waited = -1;
    if (std::fscanf(f, "%lld %lld", &ran, &waited) != 2)
        waited = -1;
    std::fclose(f);
    return waited;
}

// The machine's stalls as the call's own processes met them. A stall ends when this process's
// 5 ms sleep overslept by 10 ms or more (a machine that wakes sleepers late), or when a thread of
// a watched process (the clients, the sound daemon, the voice server) waited 10 ms or more for a
// core within 40 ms (a machine whose cores are taken: other builds, the stall maker). A break
// that no such moment explains is the call's own fault.
class StallWatch {
public:
    explicit StallWatch(std::vector<pid_t> pids)
        : pids_(std::move(pids)), thread_([this] { watch(); })
    {
    }
    ~StallWatch()
    {
        run_ = false;
        thread_.join();
    }
    std::vector<Clock::time_point> stallEnds() const
    {
        std::lock_guard lock(lock_);
        return ends_;
    }

private:
    static constexpr auto kSleep = std::chrono::milliseconds(5);
    static constexpr auto kOversleep = std::chrono::milliseconds(10);
    static constexpr long long kWaitNs = 10'000'000;
    static constexpr auto kWaitWindow = std::chrono::milliseconds(40);

    struct Seen {
        Clock::time_point at;
        long long waited;
    };

    void watch()
    {
        std::map<std::string, std::deque<Seen>> tasks;  // each watched thread's waits over the window
        while (run_) {
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(kSleep);
            const auto t1 = Clock::now();
            bool stalled = t1 - t0 >= kSleep + kOversleep;
            for (pid_t pid : pids_) {
                const std::string dir = "/proc/" + std::to_string(pid) + "/task";
                DIR* d = opendir(dir.c_str());
                if (!d)
                    continue;
                while (const dirent* e = readdir(d)) {
                    if (e->d_name[0] == '.')
                        continue;
                    const std::string task = dir + "/" + e->d_name;
                    const long long waited = runQueueWait(task);
                    if (waited < 0)
                        continue;
                    std::deque<Seen>& seen = tasks[task];
                    while (!seen.empty() && t1 - seen.front().at > kWaitWindow)
                        seen.pop_front();
                    if (!seen.empty() && waited - seen.front().waited >= kWaitNs)
                        stalled = true;
                    seen.push_back({t1, waited});
                }
                closedir(d);
            }
            if (stalled) {
                std::lock_guard lock(lock_);
                ends_.push_back(t1);
            }
        }
    }

    const std::vector<pid_t> pids_;
    std::atomic<bool> run_{true};
    mutable std::mutex lock_;
    std::vector<Clock::time_point> ends_;
    std::thread thread_;  // last: it starts once the rest is ready
};

// A recording of a source, with when it started and the machine's stalls meanwhile.
struct WatchedRecording {
    std::vector<std::int16_t> samples;
    Clock::time_point start;
    std::vector<Clock::time_point> stallEnds;
};

// The watch starts lookBackMs before the recording: a break early in it may follow a stall just
// before it.
WatchedRecording recordWatchingStalls(const std::string& server, const std::string& source, int rate, int ms,
                                      std::vector<pid_t> pids = {}, int lookBackMs = 0)
{
    StallWatch watch(std::move(pids));
    std::this_thread::sleep_for(std::chrono::milliseconds(lookBackMs));
    WatchedRecording r;
    r.start = Clock::now();
    r.samples = record(server, source, rate, ms);
    r.stallEnds = watch.stallEnds();
    return r;
}

constexpr double kNearStallMs = 120;

// Breaks in a tone of hz that no stall of the machine explains: a break shows in the recording
// within about 60 ms of a stall's end, either side, or up to lagMs later: a block that a stall
// made late is missed at a take, and the silence played for it reaches the ear only once the sink
// has played what it held before. explained counts the others.
int breaksAwayFromStalls(const WatchedRecording& r, int channel, int rate, double hz, int& explained, double lagMs = 0)
{
    int away = 0;
    for (long frame : toneBreakFrames(r.samples, channel, rate, hz)) {
        const auto at = r.start + std::chrono::microseconds(frame * 1'000'000LL / rate);
        const bool nearStall = std::any_of(r.stallEnds.begin(), r.stallEnds.end(), [&](Clock::time_point end) {
            const double breakAfterStallMs = std::chrono::duration<double, std::milli>(at - end).count();
            return breakAfterStallMs >= -kNearStallMs && breakAfterStallMs <= kNearStallMs + lagMs;
        });
        if (nearStall) {
            ++explained;
            continue;
        }
        ++away;
        double nearestMs = 1e9;  // for the report: the closest stall, either side
        for (Clock::time_point end : r.stallEnds) {
            const double ms = std::chrono::duration<double, std::milli>(at - end).count();
            nearestMs = std::abs(ms) < std::abs(nearestMs) ? ms : nearestMs;
        }
        std::fprintf(stderr, "a break at %.3f s, %.0f ms after the nearest stall's end\n",
                     std::chrono::duration<double>(at - r.start).count(), nearestMs);
    }
    return away;
}

constexpr double bytesToMs(int bytes) { return 1000.0 * bytes / (kRate * 4); }
constexpr double kDefaultSinkMs = bytesToMs(kDefaultLatency.playbackTotalBytes);
constexpr double kLowSinkMostMs = bytesToMs(kLowLatency.playbackTotalBytes + kJitterMaxDeviceSteps * kLowLatency.playbackBufferBytes);

struct HeldToneCase {
    const char* name;
    const char* latency;  // TAMOVOX_LATENCY
    bool stalls;          // under the stall maker
    int settleMs;         // before the count: the low mode's jitter buffer and sink grow, the default's queue settles
    double sinkMs;        // the most the sink holds: how long after a take its sound is heard
};

void PrintTo(const HeldToneCase& c, std::ostream* out) { *out << c.name; }

class HeldTone : public Call, public ::testing::WithParamInterface<HeldToneCase> {};

// In either mode a held tone arrives whole, except right after the machine itself stalled for
// longer than the sink holds: no buffer can hide that. The call first settles; then every break in
// twelve seconds of the listener's ear must follow a stall met by the call's own processes. The
// default mode's queue must not drift short either (it broke every 15-20 s when the talker's blocks
// came a little slower than the sink played them). Under the stall maker the same holds: the
// stalls explain their breaks, and nothing else may break.
TEST_P(HeldTone, ArrivesWholeExceptWhereTheMachineStalled)
{
    const HeldToneCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startCall({std::string("TAMOVOX_LATENCY=") + c.latency}));
    const bool low = std::string(c.latency) == "low";
    if (testing::deadlineScale() > 1 || CallNetwork::soundDaemon() == "pipewire") {
        // An instrumented build is too slow to feed 15 ms buffers. PipeWire takes a sink's sound
        // in periods of a few milliseconds, does not report its shortest underruns (which the low
        // mode would grow its sink on), and on a busy machine breaks a sink this short even for a
        // bare writer with no client (bench/audio/run-audio-bench.sh measures both servers); its
        // monitor's recording also starts later than it says, by more than the watch's window, so
        // that no break could be set against its stall. The path is exercised, not timed.
        ASSERT_TRUE(net->keyDown(windowA, "space"));
        ASSERT_TRUE(net->waitForSound("earB.monitor", kToneRms, kArrivalMs)) << "nothing reached B";
        const std::vector<std::int16_t> heard = record(net->pulseServer(), "earB.monitor", kRate, 2000);
        expectTone(heard, 440, "B hears A");
        std::fprintf(stderr, "%d breaks in 2 s, not counted here\n", toneBreaks(heard, 0, kRate, 440));
        EXPECT_TRUE(net->keyUp(windowA, "space"));
        return;
    }
    testing::StallMaker stalls;
    if (c.stalls && !stalls.start(STALL_MAKER_BIN, 90, net->dir() + "/stall-maker.log"))
        GTEST_SKIP() << stalls.why();
    ASSERT_TRUE(net->keyDown(windowA, "space"));
    ASSERT_TRUE(net->waitForSound("earB.monitor", kToneRms, kArrivalMs)) << "nothing reached B";
    record(net->pulseServer(), "earB.monitor", kRate, c.settleMs);
    std::vector<pid_t> watched = net->serverPids();
    watched.insert(watched.end(), {a.pid, b.pid});
    const WatchedRecording heard = recordWatchingStalls(net->pulseServer(), "earB.monitor", kRate, 12000, watched,
                                                        static_cast<int>(c.sinkMs + kNearStallMs));
    EXPECT_TRUE(net->keyUp(windowA, "space"));
    const std::string check = stalls.stop();
    keepRecording(std::string("held-tone-") + c.name, heard.samples);
    expectTone(heard.samples, 440, "B hears A");
    int afterStalls = 0;
    EXPECT_EQ(breaksAwayFromStalls(heard, 0, kRate, 440, afterStalls, c.sinkMs), 0) << "breaks with no stall of the machine near them";
    std::fprintf(stderr, "%zu moments of stall, %d breaks right after one%s%s\n", heard.stallEnds.size(), afterStalls,
                 check.empty() ? "" : "; stall maker: ", check.c_str());
    if (low) {
        EXPECT_NE(readFile(b.log).find("latence basse"), std::string::npos) << "B played in the low-latency mode";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HeldTone,
                         ::testing::Values(HeldToneCase{"low", "low", false, 5000, kLowSinkMostMs},
                                           HeldToneCase{"low_stalled", "low", true, 5000, kLowSinkMostMs},
                                           HeldToneCase{"default", "default", false, 3000, kDefaultSinkMs},
                                           HeldToneCase{"default_stalled", "default", true, 3000, kDefaultSinkMs}),
                         [](const ::testing::TestParamInfo<HeldToneCase>& info) { return std::string(info.param.name); });

// A sink that stops asking for sound (suspended here; a sound server that stalls does the same)
// keeps its listener neither from talking nor, once it plays again, from hearing. Nothing records
// the suspended sink: a recording of it would wait as long as it is suspended.
TEST_F(Call, ASinkThatStopsAskingKeepsNobodyFromTalking)
{
    if (CallNetwork::soundDaemon() == "pipewire")
        GTEST_SKIP() << "pipewire-pulse resumes a suspended sink that has streams at once";
    ASSERT_NO_FATAL_FAILURE(startCall());
    ASSERT_TRUE(net->suspendSink("earB", true));
    // B's playback waits for room that never comes; the press opens its microphone all the same.
    ASSERT_TRUE(net->keyDown(windowB, "space"));
    EXPECT_TRUE(net->waitForSound("earA.monitor", kToneRms, kArrivalMs)) << "B's press was not heard";
    ASSERT_TRUE(net->keyUp(windowB, "space"));
    ASSERT_TRUE(net->waitForSilence("earA.monitor", kSilenceRms, kArrivalMs));
    // Listening again on the stuck sink, B opens its stream afresh, says so once, and plays as
    // soon as the sink does.
    ASSERT_TRUE(waitForText(b.log, "la sortie ne demande plus rien", kArrivalMs)) << readFile(b.log);
    ASSERT_TRUE(net->suspendSink("earB", false));
    Heard back = talk(windowA);
    expectTone(back.b, 440, "B hears A once the sink plays again");
    EXPECT_TRUE(alive(b));
}

TEST_F(Call, OpusStreamKeepsLeftAndRightApart)
{
    ASSERT_NO_FATAL_FAILURE(startCall());
    const std::string wav = net->dir() + "/stereo.wav";
    // Long enough to outlast a slow start; the fixture stops the server before it ends.
    ASSERT_TRUE(writeStereoToneWav(wav, 8000, 40.0, 440, 880));
    ASSERT_TRUE(net->keyDown(windowB, "9"));  // channel 9
    ASSERT_TRUE(net->keyUp(windowB, "9"));
    ASSERT_TRUE(net->voiceServerCommand({"stream", "9", wav}));
    // B hears it once its presence has moved it to channel 9 and its render stream has started.
    ASSERT_TRUE(net->waitForSound("earB.monitor", kToneRms, kArrivalMs)) << "the stream never reached B";
    constexpr int kRenderRecordRate = 16000;
    const WatchedRecording recording = recordWatchingStalls(net->pulseServer(), "earB.monitor", kRenderRecordRate, 4000);
    const std::vector<std::int16_t>& heard = recording.samples;
    ASSERT_FALSE(heard.empty());
    keepRecording("opus", heard);
    EXPECT_NEAR(crossingFrequency(heard, 0, kRenderRecordRate), 440, 440 * 0.02);
    EXPECT_NEAR(crossingFrequency(heard, 1, kRenderRecordRate), 880, 880 * 0.02);
    // Each tone only on its own side: mixed channels would put both tones in both.
    EXPECT_GT(tonePower(heard, 0, kRenderRecordRate, 440), 100 * tonePower(heard, 0, kRenderRecordRate, 880));
    EXPECT_GT(tonePower(heard, 1, kRenderRecordRate, 880), 100 * tonePower(heard, 1, kRenderRecordRate, 440));
    // Late packets must not cut gaps into the stream: a render path that runs short at its wakes
    // breaks it twice a second or more, 8 or more times here. Fewer than one break a second is left
    // to a machine too busy to deliver every packet within the 100 ms cushion, and a break right
    // after the machine itself stalled (its wakes can come 100 ms late) to the machine; the gap
    // rate itself is a figure for the call benchmark.
    int afterStalls = 0;
    EXPECT_LE(breaksAwayFromStalls(recording, 0, kRenderRecordRate, 440, afterStalls), 3);
    EXPECT_LE(breaksAwayFromStalls(recording, 1, kRenderRecordRate, 880, afterStalls), 3);
    // A, on channel 0, hears none of it.
    expectSilence(record(net->pulseServer(), "earA.monitor", kRate, 500), "A on another channel");
}

TEST_F(Call, SurvivesItsSoundServerAndVoiceServerComingBack)
{
    ASSERT_NO_FATAL_FAILURE(startCall());
    expectTone(talk(windowA).b, 440, "before");

    // The clients retry their streams every second; the next talk waits until sound flows again.
    ASSERT_TRUE(net->restartPulse()) << net->why();
    EXPECT_TRUE(alive(a));
    EXPECT_TRUE(alive(b));
    expectTone(talk(windowA).b, 440, "after the sound server came back");

    net->stopVoiceServer();
    Heard cut = talkUnheard(windowA);
    expectSilence(cut.b, "no voice server, no sound");
    EXPECT_TRUE(alive(a));
    EXPECT_TRUE(alive(b));
    // Presence brings the clients back onto the new server's channel.
    ASSERT_TRUE(net->startVoiceServer()) << net->why();
    expectTone(talk(windowA).b, 440, "after the voice server came back");
    EXPECT_NE(readFile(a.log).find("pas de serveur de son"), std::string::npos) << "the loss was reported";
}

// A microphone that the running sound server refuses is the one fatal audio case: the user is told
// (two boxes) when push-to-talk is first pressed, then the client ends with exit code 1.
TEST_F(Call, AMicrophoneTheServerRefusesEndsTheClientWithItsMessages)
{
    if (std::string why = CallNetwork::missingPrerequisite(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(startNetwork({"earA", "--mouth", "mouthA=440"}));
    a = net->startClient({"a", "1000000000000001", "no-such-microphone", "earA", {"TAMOVOX_LOG=1"}});
    windowA = net->mainWindowOf(a);
    ASSERT_NE(windowA, 0u) << readFile(a.log);
    ASSERT_TRUE(waitForText(a.log, "run: message loop", kArrivalMs)) << readFile(a.log);
    EXPECT_TRUE(alive(a)) << "listening needs no microphone";
    ASSERT_TRUE(net->keyDown(windowA, "space"));
    EXPECT_EQ(waitExit(a, kArrivalMs), 1);
    net->keyUp(windowA, "space");
    const std::string log = readFile(a.log);
    EXPECT_NE(log.find("tamovox: message: Erreur Système Windows | Windows semble avoir un problème système !"), std::string::npos) << log;
    EXPECT_NE(log.find("tamovox: message: Identification du problème | Erreur d'ouverture du périphérique d'enregistrement."),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace tamovox::e2e
