// Mouth-to-ear latency of any pair of clients that already talk to each other without a key (the
// talker in continuous transmission), measured as the call bench measures ours: a 300 ms noise
// burst is played into the sink whose monitor is the talker's microphone, that monitor and the
// listener's ear are recorded at once, each recording is placed on this program's clock by the
// arrival of its 10 ms fragments, and the lag at which the ear best correlates with the burst as
// recorded at the mouth is the latency (a match under 0.5 counts as lost).
//   burst_latency MOUTH_SINK EAR_SOURCE [BURSTS]      (PULSE_SERVER names the sound server)
// Prints each burst's latency, then "median M ms, p95 P ms, N of B matched"; exits 1 when a burst
// went unmatched.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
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

constexpr int kRate = 8000;
constexpr int kFragment = kRate / 100;     // 10 ms, as the call bench records
constexpr int kBurst = kRate * 3 / 10;     // 300 ms of noise
constexpr int kMaxLagSamples = kRate;      // a second: the peer's latency is looked for up to there
constexpr int kOnsetLevel = 2000;          // the burst's start in the mouth recording
constexpr double kMinMatch = 0.5;

double secondsSince(Clock::time_point epoch) { return std::chrono::duration<double>(Clock::now() - epoch).count(); }

// One source recorded in a thread of its own; sample 0's time is the earliest that the fragments'
// arrival allows (the one least delayed by scheduling).
class Recording {
public:
    Recording(const char* source, Clock::time_point epoch) : thread_([this, source, epoch] { run(source, epoch); }) {}
    ~Recording() { finish(); }

    void finish()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    const std::vector<std::int16_t>& samples() const { return samples_; }
    double firstSampleSeconds() const { return firstSample_; }

private:
    void run(const char* source, Clock::time_point epoch)
    {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = kFragment * sizeof(std::int16_t);
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "burst_latency", PA_STREAM_RECORD, source, "ear", &spec, nullptr, &attr, &error);
        if (!stream) {
            std::fprintf(stderr, "burst_latency: cannot record %s: %s\n", source, pa_strerror(error));
            return;
        }
        std::int16_t fragment[kFragment];
        while (running_ && pa_simple_read(stream, fragment, sizeof fragment, &error) >= 0) {
            samples_.insert(samples_.end(), fragment, fragment + kFragment);
            firstSample_ = std::min(firstSample_, secondsSince(epoch) - static_cast<double>(samples_.size()) / kRate);
        }
        pa_simple_free(stream);
    }

    std::vector<std::int16_t> samples_;
    double firstSample_ = 1e300;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Normalised correlation of the burst at mouth[at...] with ear[from + lag...], best over the lags.
struct Match {
    int lag = -1;
    double score = 0;
};

Match bestMatch(const std::vector<std::int16_t>& mouth, std::size_t at, const std::vector<std::int16_t>& ear, long from)
{
    double mouthEnergy = 0;
    for (int i = 0; i < kBurst; ++i)
        mouthEnergy += static_cast<double>(mouth[at + i]) * mouth[at + i];
    Match best;
    for (int lag = 0; lag < kMaxLagSamples; ++lag) {
        const long start = from + lag;
        if (start < 0 || start + kBurst > static_cast<long>(ear.size()))
            continue;
        double dot = 0, earEnergy = 0;
        for (int i = 0; i < kBurst; ++i) {
            const double e = ear[static_cast<std::size_t>(start + i)];
            dot += e * mouth[at + i];
            earEnergy += e * e;
        }
        const double score = earEnergy > 0 ? dot / std::sqrt(mouthEnergy * earEnergy) : 0;
        if (score > best.score)
            best = {lag, score};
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

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: burst_latency MOUTH_SINK EAR_SOURCE [BURSTS]\n");
        return 2;
    }
    const char* mouthSink = argv[1];
    const char* earSource = argv[2];
    const int bursts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    const std::string mouthSource = std::string(mouthSink) + ".monitor";

    // A short playback buffer, so that the burst leaves for the mouth as it is written.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.tlength = 4 * kFragment * sizeof(std::int16_t);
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
        Recording mouth(mouthSource.c_str(), epoch), ear(earSource, epoch);
        std::this_thread::sleep_for(200ms);  // both recordings run
        std::vector<std::int16_t> burst(kBurst);
        for (auto& v : burst)
            v = static_cast<std::int16_t>(noise(random));
        const double burstSeconds = secondsSince(epoch);
        pa_simple_write(player, burst.data(), burst.size() * sizeof burst[0], &error);
        pa_simple_drain(player, &error);
        std::this_thread::sleep_for(1300ms);  // the burst and a second of lag reach the ear
        mouth.finish();
        ear.finish();

        const std::vector<std::int16_t>& m = mouth.samples();
        long at = std::max(0L, std::lround((burstSeconds - mouth.firstSampleSeconds()) * kRate) - kRate / 10);
        while (at + kBurst < static_cast<long>(m.size()) && std::abs(m[static_cast<std::size_t>(at)]) < kOnsetLevel)
            ++at;
        if (at + kBurst >= static_cast<long>(m.size())) {
            std::printf("burst %d: not in the mouth recording\n", n + 1);
            continue;
        }
        const double onset = mouth.firstSampleSeconds() + static_cast<double>(at) / kRate;
        const long earFrom = std::lround((onset - ear.firstSampleSeconds()) * kRate);
        const Match match = bestMatch(m, static_cast<std::size_t>(at), ear.samples(), earFrom);
        if (match.lag >= 0 && match.score > kMinMatch) {
            latencies.push_back(1000.0 * match.lag / kRate);
            std::printf("burst %d: %.1f ms (match %.2f)\n", n + 1, latencies.back(), match.score);
        } else {
            std::printf("burst %d: unmatched, best %.2f at %.1f ms\n", n + 1, match.score, 1000.0 * match.lag / kRate);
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
