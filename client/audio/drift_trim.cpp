#include "drift_trim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tamovox {

namespace {

constexpr double kBlockMs = 31.25;
// A time constant of 2.5 s: fast enough for 0.5 % of drift, slow against the network's jitter.
constexpr double kProportional = 1.0 / 2500;   // per ms of margin
constexpr double kIntegral = kProportional / 20000;
constexpr double kSmoothingMs = 2000;

// Each talk settles afresh at the true pace: the next talker's sound card runs at its own rate.
void startTalk(DriftTrim& t, std::int64_t nowMs)
{
    t = DriftTrim{};
    t.talkSinceMs = nowMs;
}

}  // namespace

int driftTrimTake(DriftTrim& t, int queued, double sinceNewestMs, int needed, int frames, std::int64_t nowMs)
{
    if (queued == 0) {
        if (++t.emptyTakes >= 2 || t.talkSinceMs < 0) {
            t.talkSinceMs = -1;  // nobody talks: nothing to hold
            return frames;
        }
    } else {
        t.emptyTakes = 0;
        if (t.talkSinceMs < 0)
            startTalk(t, nowMs);
    }
    const double margin = (queued - needed) * kBlockMs + sinceNewestMs;
    if (queued < needed) {
        // Silence fills the rest: the queue stands higher by what was missing.
        const double raised = (needed - queued) * kBlockMs;
        if (t.heldMargin >= 0) {
            t.heldMargin += raised;
            t.margin += raised;
        } else {
            startTalk(t, nowMs);  // settle on the new level
        }
    } else if (t.heldMargin < 0) {
        const std::int64_t since = nowMs - t.talkSinceMs;
        if (since >= kDriftSettleMs / 2) {
            t.settleSum += margin;
            ++t.settleCount;
        }
        if (since >= kDriftSettleMs && t.settleCount > 0) {
            t.margin = t.settleSum / t.settleCount;
            t.heldMargin = std::max(t.margin, kDriftLeastMarginMs);
        }
    } else {
        const double stepMs = frames / 8.0;  // the take's length at 8000 frames a second
        t.margin += (margin - t.margin) * std::min(1.0, stepMs / kSmoothingMs);
        const double error = t.heldMargin - t.margin;  // positive: the queue runs short, play slower
        t.integral = std::clamp(t.integral + error * stepMs, -kDriftMaxCorrection / kIntegral, kDriftMaxCorrection / kIntegral);
        t.correction = std::clamp(kProportional * error + kIntegral * t.integral, -kDriftMaxCorrection, kDriftMaxCorrection);
    }
    const double exact = frames * (1 + t.correction) + t.frameCarry;
    const int out = static_cast<int>(std::lround(exact));
    t.frameCarry = exact - out;
    return out;
}

void stretchFrames(std::span<const std::int16_t> in, std::span<std::int16_t> out, std::int16_t (&previous)[2])
{
    const auto inFrames = static_cast<long>(in.size() / 2);
    const auto outFrames = static_cast<long>(out.size() / 2);
    if (inFrames == 0 || outFrames == 0)
        return;
    if (inFrames == outFrames) {
        std::memcpy(out.data(), in.data(), in.size_bytes());
    } else {
        const double step = static_cast<double>(inFrames) / static_cast<double>(outFrames);
        for (int channel = 0; channel < 2; ++channel) {
            // Frame -1 is the previous buffer's last; past the end the last frame repeats.
            const auto at = [&](long frame) -> double {
                if (frame < 0)
                    return previous[channel];
                return in[static_cast<std::size_t>(std::min(frame, inFrames - 1) * 2 + channel)];
            };
            for (long j = 0; j < outFrames; ++j) {
                const double x = static_cast<double>(j) * step;
                const long i = static_cast<long>(x);
                const double f = x - static_cast<double>(i);
                const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
                const double y = p1 + 0.5 * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)));
                out[static_cast<std::size_t>(j * 2 + channel)] = static_cast<std::int16_t>(std::clamp(std::lround(y), -32768L, 32767L));
            }
        }
    }
    previous[0] = in[in.size() - 2];
    previous[1] = in[in.size() - 1];
}

}  // namespace tamovox
