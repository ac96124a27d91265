// A noise burst found in one mono recording and matched in another: where it starts, the lag that
// best correlates the two, and the longest silence inside it. Pure functions over samples.
#pragma once

#include <cstdint>
#include <vector>

namespace tamovox::bench {

inline constexpr int kBurstOnsetLevel = 2000;   // |sample| at which a burst has started
inline constexpr int kSilenceLevel = 200;       // |sample| below which a recording is silent

// The first sample at or after `from` that reaches kBurstOnsetLevel with `length` samples after
// it; -1 when there is none.
long burstOnset(const std::vector<std::int16_t>& v, long from, int length);

// Lag (in samples, 0..maxLag) at which `ear` best matches mouth[mouthAt, mouthAt + length), from
// ear index `from`; -1 when nothing correlates. score: the normalised correlation there (0..1).
int bestLag(const std::vector<std::int16_t>& mouth, std::size_t mouthAt, const std::vector<std::int16_t>& ear, long from,
            int length, int maxLag, double& score);

// The longest run of silence in v[from, from + count), in milliseconds at rate: a break in a burst.
int longestSilenceMs(const std::vector<std::int16_t>& v, long from, int count, int rate);

}  // namespace tamovox::bench
