// A real call between two clients, in each latency mode, with and without network jitter:
// mouth-to-ear latency from A's microphone to B's speaker over 20 presses, the gaps a held tone
// gets on the way, and the clients' CPU, memory and wake-ups per second by thread while listening
// idle and while talking.
//   audio_call_bench [--modes default,low] [--jitter 0,20] [--stalls off,on] [--presses 20]
//                    [--tone-seconds 30] [--idle-seconds 10] [--floor-seconds 20]
//
// Latency: the bench plays a noise burst into the sink whose monitor is A's microphone and
// records that monitor and B's ear at once; both recordings are placed on the bench's clock (the
// arrival time of their 10 ms fragments), and the lag that best correlates the two bursts is the
// latency. Each burst starts only once A's microphone stream is open: before that the start of
// the burst went unrecorded on a busy machine (the listener's playback drains, then the
// microphone connects), which left a burst too short to match.
// Gaps: A holds push-to-talk over a steady 440 Hz tone; breaks in the tone at B's ear (a run of
// silence or a click: periods off by more than 5 %) are counted per minute.
// Jitter: a relay between the clients and the voice server holds each datagram towards a client
// for a random 0 to N ms.
// Stalls: the stall maker (bench/stall) takes every core from ordinary threads for 25-75 ms about
// twice a second for the whole case, as on a machine whose threads wake late; its own check of how
// late a 5 ms sleep woke meanwhile is printed with the case.
// The machine's floor (--floor-seconds, 0 to skip): before the calls, a bare writer plays the
// same tone straight into B's sink with the low-latency mode's buffer sizes (8 kHz stereo, 15.6 ms
// requests) and sinks of 47, 94 and 141 ms, and its breaks are counted the same way. No client and
// no network: where this writer breaks, a sink that short cannot carry a tone on this machine.
// With --stalls on, the floor is measured again under the stall maker.
#include "jitter_relay.h"
#include "bench/lib/burst_analysis.h"
#include "bench/lib/proc_sampler.h"
#include "bench/lib/recorder.h"
#include "tests/audio/tone.h"
#include "tests/e2e_call/call_fixture.h"
#include "tests/support/stall_maker.h"

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

using namespace tamovox::e2e;
using tamovox::bench::loadAverage;
using tamovox::bench::Usage;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = tamovox::bench::kRecordRate;
constexpr int kFragment = tamovox::bench::kRecordFragment;  // 10 ms
constexpr int kBurst = kRate * 3 / 10;                      // 300 ms of noise
constexpr int kNoiseAmplitude = 12000;
constexpr int kOnsetLookBack = kRate / 10;       // 100 ms before the burst was written: scheduling slack
constexpr int kMaxLag = kRate;                   // latencies up to 1 s are looked for
constexpr double kMatchScore = 0.5;              // least correlation of a matched burst
constexpr int kReportedBreakMs = 5;              // a silence in an unmatched burst worth naming
constexpr double kToneHz = 440.0;
constexpr double kFloorToneAmplitude = 8000;
constexpr double kToneHeardRms = 1000;           // below it, the tone did not come through
constexpr double kShownWakesPerSecond = 0.5;     // threads waking less often are left out of the rows
constexpr int kStereoBytesPerSecond = kRate * 4;  // the bare writer's s16 stereo

struct Options {
    std::vector<std::string> modes = {"default", "low"};
    std::vector<int> jitters = {0, 20};
    std::vector<bool> stalls = {false, true};
    int presses = 20;
    int toneSeconds = 30;
    int idleSeconds = 10;
    int floorSeconds = 20;
};

// ---- Sound -------------------------------------------------------------------------------------

pa_simple* openMouth(const std::string& server)
{
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = kFragment * 2 * 4;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    int error = 0;
    return pa_simple_new(server.c_str(), "bench", PA_STREAM_PLAYBACK, "feedA", "mouth", &spec, nullptr, &attr, &error);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// ---- One scenario ------------------------------------------------------------------------------

struct Figures {
    std::string mode;
    int jitterMs = 0;
    bool stalled = false;
    std::string stallCheck;  // the stall maker's own check of the machine during the case
    Usage idleA, idleB, talkA, receiveB;
    std::vector<double> latencies;
    std::vector<std::string> unmatched;  // why each unmatched press did not match
    std::vector<double> openMs;          // from push-to-talk to A's microphone stream, each press
    int breaks = 0;
    double toneSeconds = 0;
    std::string settled;  // B's last word on its low-latency buffers
    std::string failure;
};

class Scenario {
public:
    Scenario(const Options& options, const std::string& mode, int jitterMs, bool stalled) : options_(options)
    {
        figures_.mode = mode;
        figures_.jitterMs = jitterMs;
        figures_.stalled = stalled;
    }

    Figures run()
    {
        if (!start())
            return figures_;
        if (figures_.stalled && !stalls_.start(STALL_MAKER_BIN, caseSeconds(), net_.dir() + "/stall-maker.log")) {
            figures_.failure = stalls_.why();
            return figures_;
        }
        runStalledOrNot();
        figures_.stallCheck = stalls_.stop();
        return figures_;
    }

private:
    // A bound on one case, for the stall maker: it never outlives the case.
    int caseSeconds() const { return 60 + options_.idleSeconds + 4 * options_.presses + options_.toneSeconds; }

    void runStalledOrNot()
    {
        std::this_thread::sleep_for(4s);  // start-up work done, hellos and presence sent
        const std::vector<Usage> idle = tamovox::bench::measure({a_.pid, b_.pid}, std::chrono::seconds(options_.idleSeconds));
        figures_.idleA = idle[0];
        figures_.idleB = idle[1];
        talkingUsage();
        presses();
        heldTone();
    }

    bool start()
    {
        if (!net_.startPulse({"earA", "earB", "--mouth", "feedA=0", "--mouth", "quietB=0"}) || !net_.startVoiceServer() ||
            !net_.startDisplay()) {
            figures_.failure = net_.why();
            return false;
        }
        std::vector<std::string> env = {"TAMOVOX_LATENCY=" + figures_.mode};
        if (figures_.jitterMs > 0) {
            if (relayAddress_.text().empty() ||
                !relay_.start(relayAddress_.text(), net_.address(), figures_.jitterMs, 42)) {
                figures_.failure = "the jitter relay did not start: " + relay_.why();
                return false;
            }
            env.push_back("TAMOVOX_VOICE_SERVER=" + relayAddress_.text());
        }
        a_ = net_.startClient({"a", "1000000000000001", "feedA.monitor", "earA", env});
        b_ = net_.startClient({"b", "1000000000000002", "quietB.monitor", "earB", env});
        windowA_ = net_.mainWindowOf(a_);
        if (!windowA_ || !net_.mainWindowOf(b_)) {
            figures_.failure = "the clients did not open their windows";
            return false;
        }
        return true;
    }

    // A's microphone stream exists: from here on, what is played into A's mouth is sent.
    bool microphoneOpen()
    {
        const std::string out = net_.dir() + "/source-outputs";
        return tamovox::testing::waitUntil(
            [&] {
                std::remove(out.c_str());
                tamovox::testing::runProgram({"pactl", "list", "source-outputs"},
                                             tamovox::testing::withEnv({"PULSE_SERVER=" + net_.pulseServer()}), out);
                return readFile(out).find("media.name = \"micro\"") != std::string::npos;
            },
            5000, 20);
    }

    // Push-to-talk down until A's microphone is open; how long that took goes in the figures.
    bool press()
    {
        const auto t0 = Clock::now();
        const bool open = net_.keyDown(windowA_, "space") && microphoneOpen();
        figures_.openMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        return open;
    }

    void talkingUsage()
    {
        press();
        std::this_thread::sleep_for(1s);
        const std::vector<Usage> talk = tamovox::bench::measure({a_.pid, b_.pid}, 10s);
        figures_.talkA = talk[0];
        figures_.receiveB = talk[1];
        net_.keyUp(windowA_, "space");
        std::this_thread::sleep_for(1s);
    }

    // Latency over the presses. Each press has its own pair of recordings, started together, so
    // that the two recordings' clocks cannot drift apart over the series.
    void presses()
    {
        // BENCH_CALIBRATE=1 records the mouth twice: the figures then measure the method itself (0 ms).
        const bool calibrate = std::getenv("BENCH_CALIBRATE") != nullptr;
        pa_simple* player = openMouth(net_.pulseServer());
        if (!player) {
            figures_.failure = "cannot play into the mouth";
            return;
        }
        std::mt19937 random(42);
        std::uniform_int_distribution<int> noise(-kNoiseAmplitude, kNoiseAmplitude);
        for (int n = 0; n < options_.presses; ++n) {
            const bool open = press();
            const auto epoch = Clock::now();
            tamovox::bench::Recorder mouth, ear;
            mouth.source = "feedA.monitor";
            ear.source = calibrate ? "feedA.monitor" : "earB.monitor";
            mouth.start(net_.pulseServer(), epoch);
            ear.start(net_.pulseServer(), epoch);
            std::this_thread::sleep_for(200ms);  // both recordings run
            std::vector<std::int16_t> burst(kBurst);
            for (auto& v : burst)
                v = static_cast<std::int16_t>(noise(random));
            const double burstTime = std::chrono::duration<double>(Clock::now() - epoch).count();
            int error = 0;
            pa_simple_write(player, burst.data(), burst.size() * sizeof burst[0], &error);
            pa_simple_drain(player, &error);
            std::this_thread::sleep_for(700ms);
            net_.keyUp(windowA_, "space");
            std::this_thread::sleep_for(300ms);
            mouth.stop();
            ear.stop();
            std::this_thread::sleep_for(200ms);
            if (!open) {
                figures_.unmatched.push_back("the microphone did not open within 5 s");
                continue;
            }
            // The burst's onset in the mouth recording, then its match in the ear's.
            const long at = tamovox::bench::burstOnset(
                mouth.samples, std::max(0L, static_cast<long>((burstTime - mouth.startSeconds) * kRate) - kOnsetLookBack), kBurst);
            if (at < 0) {
                figures_.unmatched.push_back("no burst in the mouth recording");
                continue;
            }
            const double onset = mouth.startSeconds + static_cast<double>(at) / kRate;
            const long earFrom = static_cast<long>(std::lround((onset - ear.startSeconds) * kRate));
            double score = 0;
            const int lag =
                tamovox::bench::bestLag(mouth.samples, static_cast<std::size_t>(at), ear.samples, earFrom, kBurst, kMaxLag, score);
            if (lag >= 0 && score > kMatchScore) {
                figures_.latencies.push_back(1000.0 * lag / kRate);
            } else {
                char why[160];
                const int gapMs = tamovox::bench::longestSilenceMs(ear.samples, earFrom + std::max(lag, 0), kBurst, kRate);
                std::snprintf(why, sizeof why, "best match %.2f at %.1f ms%s", score, 1000.0 * lag / kRate,
                              gapMs >= kReportedBreakMs ? (", the burst came with a break of " + std::to_string(gapMs) + " ms in it").c_str() : "");
                figures_.unmatched.push_back(why);
            }
        }
        pa_simple_free(player);
    }

    // A holds push-to-talk over a steady tone; B's ear is recorded in the middle of it. The sound
    // server makes the tone itself, so that nothing on this side can cut it; pipewire-pulse has no
    // sine module, and there a player with two seconds queued makes it (as tools/pulse-private.sh).
    void heldTone()
    {
        const std::string out = net_.dir() + "/sine-module";
        const auto pactl = [&](const std::vector<std::string>& args) {
            std::vector<std::string> argv = {"pactl"};
            argv.insert(argv.end(), args.begin(), args.end());
            std::remove(out.c_str());
            return tamovox::testing::runProgram(argv, tamovox::testing::withEnv({"PULSE_SERVER=" + net_.pulseServer()}), out) == 0;
        };
        std::string module;
        Child player;
        if (CallNetwork::soundDaemon() == "pipewire") {
            player = tamovox::testing::spawnProgram(
                {"sox", "-q", "-n", "-r", "48000", "-c", "2", "-t", "pulseaudio", "feedA", "synth", "sine", "440", "vol", "0.5"},
                tamovox::testing::withEnv({"PULSE_SERVER=" + net_.pulseServer()}), net_.dir() + "/tone.log");
        } else if (pactl({"load-module", "module-sine", "sink=feedA", "frequency=440"})) {
            module = std::to_string(std::atoi(readFile(out).c_str()));
        } else {
            figures_.failure = "no tone: " + readFile(out);
            return;
        }
        press();
        std::this_thread::sleep_for(1500ms);  // the tone reaches B and B's jitter buffer settles on it
        const std::vector<std::int16_t> heard = record(net_.pulseServer(), "earB.monitor", kRate, options_.toneSeconds * 1000);
        net_.keyUp(windowA_, "space");
        if (!module.empty())
            pactl({"unload-module", module});
        tamovox::testing::stop(player);
        figures_.toneSeconds = static_cast<double>(heard.size() / 2) / kRate;
        figures_.breaks = toneBreaks(heard, 0, kRate, kToneHz);
        if (rms(heard, 0) < kToneHeardRms)
            figures_.failure = "the tone did not reach B";
        if (std::getenv("TAMOVOX_KEEP_TEST_DIR"))
            writeRaw(net_.dir() + "/tone-" + figures_.mode + "-" + std::to_string(figures_.jitterMs) + ".raw", heard);
        const std::string log = readFile(b_.log);
        if (const std::size_t at = log.rfind("latence basse"); at != std::string::npos)
            figures_.settled = log.substr(at, log.find('\n', at) - at);
    }

    const Options& options_;
    Figures figures_;
    CallNetwork net_;
    tamovox::testing::LoopbackAddress relayAddress_;
    bench::JitterRelay relay_;
    tamovox::testing::StallMaker stalls_;
    Child a_, b_;
    unsigned long windowA_ = 0;
};

// ---- The machine's floor -----------------------------------------------------------------------

// Breaks per minute of a tone written by a bare playback stream into a sink of totalBytes.
double bareWriterBreaksPerMinute(const std::string& server, int totalBytes, int seconds)
{
    constexpr int kChunkBytes = 500;  // the low-latency mode's writes and requests
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(totalBytes);
    attr.prebuf = static_cast<std::uint32_t>(std::min(2 * kChunkBytes, totalBytes / 2));
    attr.minreq = kChunkBytes;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* out = pa_simple_new(server.c_str(), "bench", PA_STREAM_PLAYBACK, "earB", "floor", &spec, nullptr, &attr, &error);
    if (!out)
        return -1;
    std::atomic<bool> run{true};
    std::thread writer([&] {
        std::int16_t chunk[kChunkBytes / 2];
        for (long frame = 0; run;) {
            for (int i = 0; i < kChunkBytes / 4; ++i, ++frame)
                chunk[2 * i] = chunk[2 * i + 1] = tamovox::testing_audio::toneValue(kFloorToneAmplitude, kToneHz, frame, kRate);
            int e = 0;
            if (pa_simple_write(out, chunk, sizeof chunk, &e) < 0)
                return;
        }
    });
    std::this_thread::sleep_for(1s);  // under way
    const std::vector<std::int16_t> heard = record(server, "earB.monitor", kRate, seconds * 1000);
    run = false;
    writer.join();
    pa_simple_free(out);
    const double heardSeconds = static_cast<double>(heard.size() / 2) / kRate;
    if (heardSeconds < 1 || rms(heard, 0) < kToneHeardRms)
        return -1;
    return 60.0 * toneBreaks(heard, 0, kRate, kToneHz) / heardSeconds;
}

void printMachineFloor(int seconds, bool stalled)
{
    CallNetwork net;
    if (!net.startPulse({"earB"})) {
        std::printf("machine floor: no sound daemon: %s\n", net.why().c_str());
        return;
    }
    std::printf("machine floor%s, a bare tone writer with no client and no network (%d s each, load %s): breaks per minute\n",
                stalled ? " under the stall maker" : "", seconds, loadAverage().c_str());
    for (int totalBytes : {1500, 3000, 4500, 8000}) {
        tamovox::testing::StallMaker stalls;
        if (stalled && !stalls.start(STALL_MAKER_BIN, seconds + 30, net.dir() + "/stall-maker.log")) {
            std::printf("  %s\n", stalls.why().c_str());
            return;
        }
        const double perMinute = bareWriterBreaksPerMinute(net.pulseServer(), totalBytes, seconds);
        const std::string check = stalls.stop();
        std::printf("  sink of %5.1f ms: ", 1000.0 * totalBytes / kStereoBytesPerSecond);
        if (perMinute < 0)
            std::printf("no tone came through");
        else
            std::printf("%.1f", perMinute);
        std::printf("%s%s\n", check.empty() ? "" : "; stall maker's ", check.c_str());
        std::fflush(stdout);
    }
}

// ---- Report ------------------------------------------------------------------------------------

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

Options parseOptions(int argc, char* argv[])
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--modes")
            o.modes = splitList(value);
        else if (name == "--jitter") {
            o.jitters.clear();
            for (const std::string& j : splitList(value))
                o.jitters.push_back(std::atoi(j.c_str()));
        } else if (name == "--presses")
            o.presses = std::max(1, std::atoi(value.c_str()));
        else if (name == "--tone-seconds")
            o.toneSeconds = std::max(5, std::atoi(value.c_str()));
        else if (name == "--idle-seconds")
            o.idleSeconds = std::max(2, std::atoi(value.c_str()));
        else if (name == "--floor-seconds")
            o.floorSeconds = std::max(0, std::atoi(value.c_str()));
        else if (name == "--stalls") {
            o.stalls.clear();
            for (const std::string& v : splitList(value))
                o.stalls.push_back(v == "on");
        }
    }
    return o;
}

void printThreads(const char* what, const Usage& u)
{
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [name, rate] : u.wakesPerSecond)
        if (rate >= kShownWakesPerSecond)
            rows.emplace_back(rate, name);
    std::sort(rows.rbegin(), rows.rend());
    std::printf("    %s, wake-ups/s by thread (%.0f in all):", what, u.totalWakes);
    for (const auto& [rate, name] : rows)
        std::printf(" %s %.0f,", name.c_str(), rate);
    std::printf("\n");
}

void printScenario(const Figures& f, int presses)
{
    std::printf("\n== %s latency, %d ms of jitter%s (load %s)\n", f.mode.c_str(), f.jitterMs,
                f.stalled ? ", under the stall maker" : "", loadAverage().c_str());
    if (!f.failure.empty())
        std::printf("  FAILED: %s\n", f.failure.c_str());
    if (!f.stallCheck.empty())
        std::printf("  stall maker's %s\n", f.stallCheck.c_str());
    std::printf("  latency: %zu of %d presses matched", f.latencies.size(), presses);
    if (!f.latencies.empty())
        std::printf(", median %.1f ms, p95 %.1f ms", percentile(f.latencies, 0.5), percentile(f.latencies, 0.95));
    std::printf("\n    each press (ms):");
    for (double l : f.latencies)
        std::printf(" %.1f", l);
    std::printf("\n");
    for (const std::string& why : f.unmatched)
        std::printf("    unmatched: %s\n", why.c_str());
    if (!f.openMs.empty())
        std::printf("  push-to-talk to open microphone: median %.0f ms, max %.0f ms (the old bench gave it 500 ms)\n",
                    percentile(f.openMs, 0.5), percentile(f.openMs, 1.0));
    std::printf("  held tone: %d breaks in %.1f s, %.2f per minute\n", f.breaks, f.toneSeconds,
                f.toneSeconds > 0 ? 60.0 * f.breaks / f.toneSeconds : 0.0);
    if (!f.settled.empty())
        std::printf("  B ended with: %s\n", f.settled.c_str());
    std::printf("  CPU (%% of a core) and memory: idle A %.2f %% %ld kB, B %.2f %% %ld kB; A talking %.2f %%; B receiving %.2f %%\n",
                f.idleA.cpuPercent, f.idleA.rssKb, f.idleB.cpuPercent, f.idleB.rssKb, f.talkA.cpuPercent, f.receiveB.cpuPercent);
    printThreads("B listening idle", f.idleB);
    printThreads("A talking", f.talkA);
    printThreads("B receiving", f.receiveB);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (std::string why = CallNetwork::missingPrerequisite(); !why.empty()) {
        std::fprintf(stderr, "audio_call_bench: %s\n", why.c_str());
        return 2;
    }
    const Options options = parseOptions(argc, argv);
    std::printf("sound server: %s (TAMOVOX_SOUND_DAEMON)\n", CallNetwork::soundDaemon().c_str());
    if (options.floorSeconds > 0)
        for (bool stalled : options.stalls)
            printMachineFloor(options.floorSeconds, stalled);
    std::vector<Figures> all;
    for (bool stalled : options.stalls)
        for (const std::string& mode : options.modes)
            for (int jitter : options.jitters) {
                Scenario scenario(options, mode, jitter, stalled);
                all.push_back(scenario.run());
                printScenario(all.back(), options.presses);
            }
    std::printf("\n%-8s %7s %6s %13s %9s %9s %8s %15s %9s %8s\n", "mode", "jitter", "stalls", "matched", "median", "p95",
                "gaps/min", "idle CPU A / B", "talk CPU", "RSS B");
    bool allMatched = true;
    for (const Figures& f : all) {
        allMatched = allMatched && f.failure.empty() && static_cast<int>(f.latencies.size()) == options.presses;
        std::printf("%-8s %4d ms %6s %6zu of %-3d %6.1f ms %6.1f ms %8.2f %6.2f / %4.2f %% %7.2f %% %5.1f MB\n", f.mode.c_str(),
                    f.jitterMs, f.stalled ? "on" : "off", f.latencies.size(), options.presses, percentile(f.latencies, 0.5), percentile(f.latencies, 0.95),
                    f.toneSeconds > 0 ? 60.0 * f.breaks / f.toneSeconds : 0.0, f.idleA.cpuPercent, f.idleB.cpuPercent,
                    f.talkA.cpuPercent, static_cast<double>(f.idleB.rssKb) / 1024.0);
    }
    std::printf("targets: low-latency median < 100 ms at 0 ms of jitter on a calm machine; no more gaps than the default mode "
                "under the same jitter and stalls\n");
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    return allMatched ? 0 : 1;
}
