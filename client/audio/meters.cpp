/*
 * Turns blocks of interleaved stereo 16-bit values into the meter state kept in shared().audio.
 * peakOfBlock finds each channel's largest magnitude over the first kMeterFramesMeasured frames.
 * The needle and bar helpers smooth that peak and publish the results. Capture blocks move only
 * the needles, while playback and received blocks also move the bars.
 */
#include "meters.h"

#include "client/core/shared_state.h"

#include <cmath>

namespace tamovox {

namespace {

enum class Bars { Keep, Update };

void updateChannelNeedle(int channel, int peak)
{
    AudioShared& audio = shared().audio;
    // Exponential smoothing toward the new peak: with an old value of 10000 and a peak of 20000
    // the needle value becomes 8000 + 4000 = 12000.
    auto smoothed = static_cast<std::int16_t>(0.8f * audio.smoothedPeak[channel].load(std::memory_order_relaxed) + 0.2f * peak);
    audio.smoothedPeak[channel].store(smoothed, std::memory_order_relaxed);
    // Both minus signs cancel, so the angle rises from kMeterAngleSilence by the smoothed fraction
    // of full scale times kMeterAngleSpan; a smoothed 16384 adds half the span, truncated.
    int angle = kMeterAngleSilence - static_cast<int>(std::trunc(smoothed * (-1.0 / 32768.0) * kMeterAngleSpan));
    audio.meterAngle[channel].store(angle);
}

void updateChannelBar(int channel, int peak)
{
    AudioShared& audio = shared().audio;
    // The bar moves halfway to each new peak: from 0, two peaks of 8000 give 4000, then 6000.
    auto memory = static_cast<std::int16_t>(0.5f * peak + 0.5f * audio.barMemory[channel].load(std::memory_order_relaxed));
    audio.barMemory[channel].store(memory, std::memory_order_relaxed);
    audio.barLevel[channel].store(memory);
}

void meterUpdate(const std::int16_t* values, Bars bars)
{
    BlockPeaks peaks = peakOfBlock(values);
    updateChannelNeedle(0, peaks.left);
    updateChannelNeedle(1, peaks.right);
    if (bars == Bars::Update) {
        updateChannelBar(0, peaks.left);
        updateChannelBar(1, peaks.right);
    }
}

}  // namespace

BlockPeaks peakOfBlock(const std::int16_t* values)
{
    BlockPeaks peaks;
    std::int16_t left = 0, right = 0;
    // The caller must supply at least 2 x kMeterFramesMeasured values, because the loop reads that
    // many whatever the block length.
    for (int i = 0; i < 2 * kMeterFramesMeasured; i += 2) {
        // The magnitude as a 16-bit value: -32768 stays negative and never raises a peak.
        auto l = static_cast<std::int16_t>(values[i] < 0 ? -values[i] : values[i]);
        auto r = static_cast<std::int16_t>(values[i + 1] < 0 ? -values[i + 1] : values[i + 1]);
        if (l > left)
            left = l;
        if (r > right)
            right = r;
    }
    peaks.left = left;
    peaks.right = right;
    return peaks;
}

void captureMeterUpdate(const std::int16_t* values) { meterUpdate(values, Bars::Keep); }
void playbackMeterUpdate(const std::int16_t* values) { meterUpdate(values, Bars::Update); }
void receiveMeterUpdate(const std::int16_t* values) { meterUpdate(values, Bars::Update); }

}  // namespace tamovox
