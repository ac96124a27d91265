// The default mode's drift trim over simulated talks: a talker whose blocks come a little faster or
// slower than this sink plays them, with and without network jitter. Without the trim a queue
// that settled a few milliseconds ahead runs short every 10-20 s; with it no take runs short and
// the queue stays where the talk settled.
#include "client/audio/drift_trim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace tamovox {
namespace {

constexpr double kBlockMs = 31.25;
constexpr int kNeeded = 4;
constexpr int kFrames = 1000;  // four blocks at 8000 frames a second: 125 ms

struct TalkCase {
    const char* name;
    double drift;       // the talker's blocks come this much further apart (negative: closer)
    double jitterMs;    // each block's arrival late by up to this much
    double firstTakeMs; // the first take after the first block: where the talk settles
};

struct TalkResult {
    int shortTakes = 0;        // after the first take
    int mostQueued = 0;
    double settledMargin = 0;  // ms ahead at 5 s
    double lastMargin = 0;     // ms ahead at the end
};

// Blocks arrive every kBlockMs * (1 + drift); the sink asks for its next buffer when the last one
// has played, frames / 8 ms after it was taken.
TalkResult simulateTalk(const TalkCase& c, double seconds)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0, c.jitterMs);
    std::vector<double> arrivals;
    for (double due = 0; due < seconds * 1000 + 1000; due += kBlockMs * (1 + c.drift))
        arrivals.push_back(due + late(random));
    std::sort(arrivals.begin(), arrivals.end());  // the receive thread stores them in arrival order

    DriftTrim trim;
    TalkResult r;
    std::size_t stored = 0, taken = 0;
    for (double now = c.firstTakeMs; now < seconds * 1000;) {
        while (stored < arrivals.size() && arrivals[stored] <= now)
            ++stored;
        const int queued = static_cast<int>(stored - taken);
        const double sinceNewest = stored ? now - arrivals[stored - 1] : 0;
        const int frames = driftTrimTake(trim, queued, sinceNewest, kNeeded, kFrames, static_cast<std::int64_t>(now));
        EXPECT_NEAR(frames, kFrames, kFrames * kDriftMaxCorrection + 1);
        if (queued < kNeeded && now > c.firstTakeMs)
            ++r.shortTakes;
        r.mostQueued = std::max(r.mostQueued, queued);
        taken += static_cast<std::size_t>(std::min(queued, kNeeded));
        // How far ahead the last block played was: the next block needed is due then.
        const double margin = (queued - kNeeded) * kBlockMs + sinceNewest;
        if (now < 5000)
            r.settledMargin = margin;
        r.lastMargin = margin;
        now += frames / 8.0;
    }
    return r;
}

TEST(DriftTrim, HoldsTheQueueWhereTheTalkSettledWhateverTheTwoClocks)
{
    const TalkCase cases[] = {
        {"same clocks", 0, 0, 20},
        {"sink 0.16 % fast, settled 5 ms ahead", 0.0016, 0, 5},
        {"sink 0.3 % fast", 0.003, 0, 12},
        {"sink 0.3 % slow", -0.003, 0, 12},
        {"sink 0.16 % fast, 10 ms of jitter", 0.0016, 10, 25},
        {"sink 0.4 % slow, 10 ms of jitter", -0.004, 10, 25},
    };
    for (const TalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TalkResult r = simulateTalk(c, 600);  // ten minutes: 30 blocks of drift at 0.3 %
        EXPECT_EQ(r.shortTakes, 0);
        EXPECT_LE(r.mostQueued, 8) << "the queue grew: latency creeps up";
        EXPECT_NEAR(r.lastMargin, r.settledMargin, 15 + c.jitterMs);
    }
}

// A block that came later than the queue could hide: the take plays silence for it, as the mode
// always did, and the trim holds the queue one block higher from then on rather than pulling it
// back into the next late block.
TEST(DriftTrim, AShortTakeRaisesTheMarginItHolds)
{
    DriftTrim trim;
    std::int64_t now = 0;
    for (; now < 3000; now += 125)
        driftTrimTake(trim, kNeeded, 10, kNeeded, kFrames, now);
    const double held = trim.heldMargin;
    ASSERT_GE(held, kDriftLeastMarginMs);
    driftTrimTake(trim, kNeeded - 1, 10, kNeeded, kFrames, now);
    EXPECT_DOUBLE_EQ(trim.heldMargin, held + kBlockMs);
    // Two takes that find nothing end the talk: the next one settles afresh, at the true pace.
    driftTrimTake(trim, 0, 500, kNeeded, kFrames, now += 125);
    driftTrimTake(trim, 0, 625, kNeeded, kFrames, now += 125);
    EXPECT_EQ(driftTrimTake(trim, 1, 5, kNeeded, kFrames, now += 125), kFrames);
    EXPECT_LT(trim.heldMargin, 0) << "not settled yet";
}

// The buffers of a tone, each stretched or shrunk on its own, join into one smooth tone.
TEST(DriftTrim, StretchedBuffersJoinWithoutAStep)
{
    constexpr double kHz = 440, kRate = 8000;
    constexpr int kIn = 1000;
    const int outs[] = {1000, 1005, 995, 1003, 1000, 997};
    std::vector<std::int16_t> played;
    std::int16_t previous[2] = {};
    double phase = 0;
    for (int out : outs) {
        std::vector<std::int16_t> in(kIn * 2), buffer(static_cast<std::size_t>(out) * 2);
        for (int i = 0; i < kIn; ++i, phase += 2 * M_PI * kHz / kRate)
            in[static_cast<std::size_t>(2 * i)] = in[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::int16_t>(16000 * std::sin(phase));
        stretchFrames(in, buffer, previous);
        if (out == kIn) {
            EXPECT_EQ(buffer, in) << "an unstretched buffer is a copy";
        }
        played.insert(played.end(), buffer.begin(), buffer.end());
    }
    // Between two neighbouring frames the tone moves at most 16000 * 2 pi 440 / 8000 = 5529.
    for (std::size_t i = 2; i < played.size(); ++i)
        ASSERT_LE(std::abs(played[i] - played[i - 2]), 5600) << "a step at frame " << i / 2;
}

}  // namespace
}  // namespace tamovox
