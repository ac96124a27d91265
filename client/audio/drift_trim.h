// The talker's sound card and this one's never run at quite the same rate: a sink 0.2 % fast
// empties the playout queue by one block every 16 s, and a take that then finds it short plays a
// silent slot; a sink as much slow fills the queue until its last slot is overwritten. The drift
// trim holds the queue where a talk settled: each playback buffer carries its slots stretched or
// shrunk by a few frames (at most 0.5 %, far below what an ear hears as pitch), so the sink asks
// for the next buffer a little later or sooner. Pure logic over injected time; the audio thread
// asks once per take.
//
// Rules:
// - The margin of a take is how long before it the last block it plays arrived:
//   (queued - needed) blocks plus the time since the newest block was stored. It moves smoothly as
//   the two clocks drift, where the queue's length only jumps.
// - A talk settles for its first two seconds, played as it comes; the mean margin of the second
//   one is the margin to hold, and at least kDriftLeastMarginMs, so that a talk that began just in
//   time does not break at its first late block.
// - From then on a proportional and integral correction of the smoothed margin sets the pace.
// - A take that finds fewer blocks than it needs plays silence for the rest, as the mode always
//   did: the queue then stands that much higher, and so does the margin to hold (the latency the
//   mode chose). Two takes in a row that find nothing end the talk; the next one settles afresh.
#pragma once

#include <cstdint>
#include <span>

namespace tamovox {

inline constexpr double kDriftMaxCorrection = 0.005;
inline constexpr double kDriftLeastMarginMs = 15;
inline constexpr std::int64_t kDriftSettleMs = 2000;

struct DriftTrim {
    std::int64_t talkSinceMs = -1;  // first take of the talk; -1 while nobody talks
    int emptyTakes = 0;
    double settleSum = 0;           // margins of the settling's second half
    int settleCount = 0;
    double heldMargin = -1;         // ms; -1 until the talk settled
    double margin = 0;              // smoothed, ms
    double integral = 0;            // ms * ms
    double correction = 0;          // 0.001: the buffers carry 0.1 % more frames, played slower
    double frameCarry = 0;          // fractions of a frame owed to the next buffer
};

// One take that plays `needed` blocks of `frames` frames in all, finding `queued` blocks, the newest
// stored `sinceNewestMs` ago: how many frames its buffer carries.
int driftTrimTake(DriftTrim& trim, int queued, double sinceNewestMs, int needed, int frames, std::int64_t nowMs);

// The frames of one buffer, interleaved stereo, played at another length: cubic interpolation at
// even steps, continuous from the last frame of the previous buffer (`previous`, updated). At equal
// lengths a copy.
void stretchFrames(std::span<const std::int16_t> in, std::span<std::int16_t> out, std::int16_t (&previous)[2]);

}  // namespace tamovox
