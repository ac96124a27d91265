/*
 * Finds where a loud burst starts in a recording, the lag at which a slice of a second recording
 * best matches a slice of the first by normalised cross-correlation, and the longest quiet run in
 * a range. The functions keep no state and only read the sample vectors they are given.
 */
#include "burst_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tamovox::bench {

long burstOnset(const std::vector<std::int16_t>& v, long from, int length)
{
    long at = from;
    // The scan stops at size - length, so an onset always leaves room for a full window. With 100
    // samples and length 10, the last index tried is 89.
    while (at < static_cast<long>(v.size()) - length && std::abs(v[static_cast<std::size_t>(at)]) < kBurstOnsetLevel)
        ++at;
    // When the scan reaches the end without a loud sample, at + length equals the size and the
    // result is -1. A `from` past the end also gives -1.
    return at + length >= static_cast<long>(v.size()) ? -1 : at;
}

int bestLag(const std::vector<std::int16_t>& mouth, std::size_t mouthAt, const std::vector<std::int16_t>& ear, long from,
            int length, int maxLag, double& score)
{
    int best = -1;
    score = 0;
    // The mouth energy is the same for every lag, so it is summed once before the loop.
    double mouthEnergy = 0;
    for (int i = 0; i < length; ++i)
        mouthEnergy += static_cast<double>(mouth[mouthAt + static_cast<std::size_t>(i)]) * mouth[mouthAt + static_cast<std::size_t>(i)];
    for (int lag = 0; lag < maxLag; ++lag) {
        const long start = from + lag;
        // Lags whose window would fall outside `ear` are skipped, so only lags from `from` to
        // `from + maxLag - 1` that fit are scored.
        if (start < 0 || start + length > static_cast<long>(ear.size()))
            continue;
        double dot = 0, earEnergy = 0;
        for (int i = 0; i < length; ++i) {
            const double e = ear[static_cast<std::size_t>(start + i)];
            dot += e * mouth[mouthAt + static_cast<std::size_t>(i)];
            earEnergy += e * e;
        }
        // The result lies in -1..1. A silent mouth slice gives NaN, which never beats `score`, so
        // the result stays -1.
        const double normalised = earEnergy > 0 ? dot / std::sqrt(mouthEnergy * earEnergy) : 0;
        // The comparison is strict, so the earliest of equal lags wins, and only positive
        // correlations can be chosen.
        if (normalised > score) {
            score = normalised;
            best = lag;
        }
    }
    return best;
}

int longestSilenceMs(const std::vector<std::int16_t>& v, long from, int count, int rate)
{
    int longest = 0, run = 0;
    for (long i = std::max(0L, from); i < from + count && i < static_cast<long>(v.size()); ++i) {
        run = std::abs(v[static_cast<std::size_t>(i)]) < kSilenceLevel ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // Integer milliseconds: at 8000 Hz, a run of 120 samples gives 15 ms and a run of 7 samples
    // gives 0.
    return longest * 1000 / rate;
}

}  // namespace tamovox::bench
