// Mouth-to-ear latency of any pair of clients that already talk to each other without a key (the
// talker in continuous transmission), measured as the call bench measures ours: a 300 ms noise
// burst is played into the sink whose monitor is the talker's microphone, that monitor and the
// listener's ear are recorded at once, each recording is placed on this program's clock by the
// arrival of its 10 ms fragments, and the lag at which the ear best correlates with the burst as
// recorded at the mouth is the latency (a match under 0.5 counts as lost).
//   burst_latency MOUTH_SINK EAR_SOURCE [BURSTS]      (PULSE_SERVER names the sound server)
// Prints each burst's latency, then "median M ms, p95 P ms, N of B matched"; exits 1 when a burst
// went unmatched.
#include "../lib/burst_analysis.h"
#include "../lib/recorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tamovox::bench::kRecordFragment;
using tamovox::bench::kRecordRate;

constexpr int kBurst = kRecordRate * 3 / 10;     // 300 ms of noise
constexpr int kMaxLagSamples = kRecordRate;      // a second: the peer's latency is looked for up to there
constexpr double kMinMatch = 0.5;

double secondsSince(Clock::time_point epoch) { return std::chrono::duration<double>(Clock::now() - epoch).count(); }

void startRecording(tamovox::bench::Recorder& recorder, const std::string& source, Clock::time_point epoch)
{
    const char* server = std::getenv("PULSE_SERVER");
    recorder.source = source;
    recorder.start(server ? server : "", epoch);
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

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: burst_latency MOUTH_SINK EAR_SOURCE [BURSTS]\n");
        return 2;
    }
    const char* mouthSink = argv[1];
    const std::string earSource = argv[2];
    const int bursts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    const std::string mouthSource = std::string(mouthSink) + ".monitor";

    // A short playback buffer, so that the burst leaves for the mouth as it is written.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRecordRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.tlength = 4 * kRecordFragment * sizeof(std::int16_t);
    int error = 0;
    pa_simple* player = pa_simple_new(nullptr, "burst_latency", PA_STREAM_PLAYBACK, mouthSink, "mouth", &spec, nullptr, &attr, &error);
    if (!player) {
        std::fprintf(stderr, "burst_latency: cannot play into %s: %s\n", mouthSink, pa_strerror(error));
        return 2;
    }
    std::mt19937 random(42);
    std::uniform_int_distribution<int> noise(-12000, 12000);
    std::vector<double> latencies;
    for (int n = 0; n < bursts; ++n) {
        const auto epoch = Clock::now();
        tamovox::bench::Recorder mouth, ear;
        startRecording(mouth, mouthSource, epoch);
        startRecording(ear, earSource, epoch);
        std::this_thread::sleep_for(200ms);  // both recordings run
        std::vector<std::int16_t> burst(kBurst);
        for (auto& v : burst)
            v = static_cast<std::int16_t>(noise(random));
        const double burstSeconds = secondsSince(epoch);
        pa_simple_write(player, burst.data(), burst.size() * sizeof burst[0], &error);
        pa_simple_drain(player, &error);
        std::this_thread::sleep_for(1300ms);  // the burst and a second of lag reach the ear
        mouth.stop();
        ear.stop();

        const long from = std::max(0L, std::lround((burstSeconds - mouth.startSeconds) * kRecordRate) - kRecordRate / 10);
        const long at = tamovox::bench::burstOnset(mouth.samples, from, kBurst);
        if (at < 0) {
            std::printf("burst %d: not in the mouth recording\n", n + 1);
            continue;
        }
        const double onset = mouth.startSeconds + static_cast<double>(at) / kRecordRate;
        const long earFrom = std::lround((onset - ear.startSeconds) * kRecordRate);
        double score = 0;
        const int lag = tamovox::bench::bestLag(mouth.samples, static_cast<std::size_t>(at), ear.samples, earFrom, kBurst,
                                                kMaxLagSamples, score);
        if (lag >= 0 && score > kMinMatch) {
            latencies.push_back(1000.0 * lag / kRecordRate);
            std::printf("burst %d: %.1f ms (match %.2f)\n", n + 1, latencies.back(), score);
        } else {
            std::printf("burst %d: unmatched, best %.2f at %.1f ms\n", n + 1, score, 1000.0 * lag / kRecordRate);
        }
        std::fflush(stdout);
    }
    pa_simple_free(player);
    if (latencies.empty()) {
        std::printf("no burst matched, 0 of %d\n", bursts);
        return 1;
    }
    std::printf("median %.1f ms, p95 %.1f ms, %zu of %d matched\n", percentile(latencies, 0.5), percentile(latencies, 0.95),
                latencies.size(), bursts);
    return static_cast<int>(latencies.size()) == bursts ? 0 : 1;
}
