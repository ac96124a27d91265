// A real call between two clients: mouth-to-ear latency from A's microphone to B's speaker over
// 20 presses, beside the floor the design sets, and the clients' CPU and memory while listening
// idle, while receiving and while talking.
//
// The bench plays a noise burst into the sink whose monitor is A's microphone and records that
// monitor and B's ear at once; both recordings are placed on the bench's clock (the arrival time
// of their 10 ms fragments), and the lag that best correlates the two bursts is the latency.
#include "tests/e2e_call/call_fixture.h"

#include <pulse/simple.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

using namespace tamovox::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 8000;
constexpr int kFragment = kRate / 100;  // 10 ms
constexpr int kBurst = kRate * 3 / 10;  // 300 ms of noise
constexpr int kPresses = 20;

// Design floor: a capture block fills, the audio thread sees it within one poll, and the block
// then waits behind the two 125 ms playback buffers of the listener.
constexpr double kBlockMs = 1000.0 * 250 / kRate;  // 250 frames
constexpr double kPollMs = 10.0;
constexpr double kPlaybackBufferingMs = 2 * 1000.0 * 1000 / kRate;  // two buffers of 1000 frames

// Continuous mono recording whose first sample is placed on the steady clock.
struct Recorder {
    std::string source;
    std::vector<std::int16_t> samples;
    double startSeconds = 1e300;  // steady clock time of sample 0
    double lastSeconds = 0;       // steady clock time of the last read
    std::atomic<bool> run{true};
    std::thread thread;

    void start(const std::string& server, Clock::time_point epoch)
    {
        thread = std::thread([this, server, epoch] {
            pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
            pa_buffer_attr attr{};
            attr.maxlength = static_cast<std::uint32_t>(-1);
            attr.fragsize = kFragment * 2;
            int error = 0;
            pa_simple* s = pa_simple_new(server.c_str(), "bench", PA_STREAM_RECORD, source.c_str(), "ear", &spec, nullptr, &attr, &error);
            if (!s)
                return;
            std::int16_t chunk[kFragment];
            while (run) {
                if (pa_simple_read(s, chunk, sizeof chunk, &error) < 0)
                    break;
                const double now = std::chrono::duration<double>(Clock::now() - epoch).count();
                samples.insert(samples.end(), chunk, chunk + kFragment);
                lastSeconds = now;
                // The earliest estimate is the one least delayed by scheduling.
                startSeconds = std::min(startSeconds, now - static_cast<double>(samples.size()) / kRate);
            }
            pa_simple_free(s);
        });
    }
    void stop()
    {
        run = false;
        thread.join();
    }
};

struct Usage {
    double cpuPercent = 0;
    long rssKb = 0;
};

long ticksOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

long rssOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// CPU of each process over the same window.
std::vector<Usage> measure(const std::vector<pid_t>& pids, std::chrono::seconds window)
{
    std::vector<long> before;
    for (pid_t p : pids)
        before.push_back(ticksOf(p));
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(window);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<Usage> out;
    for (std::size_t i = 0; i < pids.size(); ++i)
        out.push_back({100.0 * static_cast<double>(ticksOf(pids[i]) - before[i]) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds,
                       rssOf(pids[i])});
    return out;
}

// Lag (in samples, 0..maxLag) at which `ear` best matches `mouth`, from ear index `from`.
int bestLag(const std::vector<std::int16_t>& mouth, std::size_t mouthAt, const std::vector<std::int16_t>& ear, long from, int maxLag,
            double& score)
{
    int best = -1;
    score = 0;
    double mouthEnergy = 0;
    for (int i = 0; i < kBurst; ++i)
        mouthEnergy += static_cast<double>(mouth[mouthAt + static_cast<std::size_t>(i)]) * mouth[mouthAt + static_cast<std::size_t>(i)];
    for (int lag = 0; lag < maxLag; ++lag) {
        const long start = from + lag;
        if (start < 0 || start + kBurst > static_cast<long>(ear.size()))
            continue;
        double dot = 0, earEnergy = 0;
        for (int i = 0; i < kBurst; ++i) {
            const double e = ear[static_cast<std::size_t>(start + i)];
            dot += e * mouth[mouthAt + static_cast<std::size_t>(i)];
            earEnergy += e * e;
        }
        const double normalised = earEnergy > 0 ? dot / std::sqrt(mouthEnergy * earEnergy) : 0;
        if (normalised > score) {
            score = normalised;
            best = lag;
        }
    }
    return best;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

}  // namespace

int main()
{
    if (std::string why = CallNetwork::missingPrerequisite(); !why.empty()) {
        std::fprintf(stderr, "audio_call_bench: %s\n", why.c_str());
        return 2;
    }
    CallNetwork net;
    if (!net.startPulse({"earA", "earB", "--mouth", "feedA=0", "--mouth", "quietB=0"}) || !net.startVoiceServer() || !net.startDisplay()) {
        std::fprintf(stderr, "audio_call_bench: %s\n", net.why().c_str());
        return 1;
    }
    Child a = net.startClient({"a", "1000000000000001", "feedA.monitor", "earA"});
    Child b = net.startClient({"b", "1000000000000002", "quietB.monitor", "earB"});
    const unsigned long windowA = net.mainWindowOf(a);
    if (!windowA || !net.mainWindowOf(b)) {
        std::fprintf(stderr, "audio_call_bench: the clients did not open their windows\n");
        return 1;
    }
    std::this_thread::sleep_for(4s);  // start-up work done, hellos and presence sent

    // Listening idle: both clients, nobody talks.
    const std::vector<Usage> idle = measure({a.pid, b.pid}, 10s);

    // Talking and receiving: A holds push-to-talk for 12 s; measured over the middle 10 s.
    net.keyDown(windowA, "space");
    std::this_thread::sleep_for(1s);
    const std::vector<Usage> talk = measure({a.pid, b.pid}, 10s);
    net.keyUp(windowA, "space");
    std::this_thread::sleep_for(1s);

    // Latency over 20 presses. Each press has its own pair of recordings, started together, so that
    // the two recordings' clocks cannot drift apart over the series.
    // BENCH_CALIBRATE=1 records the mouth twice: the figures then measure the method itself (0 ms).
    const bool calibrate = std::getenv("BENCH_CALIBRATE") != nullptr;
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    int error = 0;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = kFragment * 2 * 4;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    pa_simple* player = pa_simple_new(net.pulseServer().c_str(), "bench", PA_STREAM_PLAYBACK, "feedA", "mouth", &spec, nullptr, &attr, &error);
    if (!player) {
        std::fprintf(stderr, "audio_call_bench: cannot play into the mouth\n");
        return 1;
    }
    std::mt19937 random(42);
    std::uniform_int_distribution<int> noise(-12000, 12000);
    std::vector<double> latencies;
    double mouthClock = 0, earClock = 0;
    for (int press = 0; press < kPresses; ++press) {
        net.keyDown(windowA, "space");
        std::this_thread::sleep_for(500ms);
        const auto epoch = Clock::now();
        Recorder mouth, ear;
        mouth.source = "feedA.monitor";
        ear.source = calibrate ? "feedA.monitor" : "earB.monitor";
        mouth.start(net.pulseServer(), epoch);
        ear.start(net.pulseServer(), epoch);
        std::this_thread::sleep_for(200ms);  // the listener's playback has drained, the microphone is open
        std::vector<std::int16_t> burst(kBurst);
        for (auto& v : burst)
            v = static_cast<std::int16_t>(noise(random));
        const double burstTime = std::chrono::duration<double>(Clock::now() - epoch).count();
        pa_simple_write(player, burst.data(), burst.size() * sizeof burst[0], &error);
        pa_simple_drain(player, &error);
        std::this_thread::sleep_for(700ms);
        net.keyUp(windowA, "space");
        std::this_thread::sleep_for(300ms);
        mouth.stop();
        ear.stop();
        mouthClock = static_cast<double>(mouth.samples.size()) / (mouth.lastSeconds - mouth.startSeconds);
        earClock = static_cast<double>(ear.samples.size()) / (ear.lastSeconds - ear.startSeconds);
        std::this_thread::sleep_for(200ms);

        // The burst's onset in the mouth recording, then its match in the ear's.
        auto at = std::max(0L, static_cast<long>((burstTime - mouth.startSeconds) * kRate) - kRate / 10);
        while (at < static_cast<long>(mouth.samples.size()) - kBurst && std::abs(mouth.samples[static_cast<std::size_t>(at)]) < 2000)
            ++at;
        if (at + kBurst >= static_cast<long>(mouth.samples.size()))
            continue;
        const double onset = mouth.startSeconds + static_cast<double>(at) / kRate;
        const long earFrom = static_cast<long>(std::lround((onset - ear.startSeconds) * kRate));
        double score = 0;
        const int lag = bestLag(mouth.samples, static_cast<std::size_t>(at), ear.samples, earFrom, kRate, score);
        if (lag >= 0 && score > 0.5)
            latencies.push_back(1000.0 * lag / kRate);
    }
    pa_simple_free(player);

    const double floorMs = kBlockMs + kPollMs + kPlaybackBufferingMs;
    std::printf("Mouth-to-ear latency, A's microphone to B's speaker, %zu of %d presses matched\n", latencies.size(), kPresses);
    if (!latencies.empty()) {
        std::printf("  %-10s %10s %10s %10s\n", "", "median", "p95", "floor");
        std::printf("  %-10s %8.1f ms %7.1f ms %7.1f ms  (block %.2f + poll %.0f + playback buffers %.0f)\n", "measured",
                    percentile(latencies, 0.5), percentile(latencies, 0.95), floorMs, kBlockMs, kPollMs, kPlaybackBufferingMs);
        std::printf("  median above the floor: %+.1f ms (target: within 30 ms)\n", percentile(latencies, 0.5) - floorMs);
        // A block waits for the next pass, then behind the buffer in flight; its place among the
        // four slots of its pass takes back up to one block: steady state lies between these two.
        std::printf("  design range: %.1f to %.1f ms, mean %.1f ms\n  each press (ms):", floorMs - kBlockMs - kPollMs,
                    floorMs, floorMs - kPollMs / 2 - kBlockMs / 2);
        for (double l : latencies)
            std::printf(" %.1f", l);
        std::printf("\n");
    }
    std::printf("  recorders' clocks, last press: mouth %.1f Hz, ear %.1f Hz (both should be %d)\n", mouthClock, earClock, kRate);
    std::printf("Client CPU (%% of one core) and memory\n");
    std::printf("  listening idle   A %5.2f %%  %6ld kB   B %5.2f %%  %6ld kB\n", idle[0].cpuPercent, idle[0].rssKb, idle[1].cpuPercent,
                idle[1].rssKb);
    std::printf("  A talking        A %5.2f %%  %6ld kB\n", talk[0].cpuPercent, talk[0].rssKb);
    std::printf("  B receiving      B %5.2f %%  %6ld kB\n", talk[1].cpuPercent, talk[1].rssKb);
    std::printf("  targets: idle < 1 %%, talking or receiving < 3 %%, RSS < 80 MB\n");
    return latencies.size() == static_cast<std::size_t>(kPresses) ? 0 : 1;
}
