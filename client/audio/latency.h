// How much received sound waits before the speaker, in the two latency modes (TAMOVOX_LATENCY).
// Default: the playback stream takes four playout slots at a time into two 125 ms buffers and the
// Opus path keeps about 0.6 s queued. Low: one slot at a time, behind an adaptive jitter buffer
// (jitter_buffer.h), written in halves: the sink holds at most three halves (47 ms, more on a
// machine that cannot keep it fed) and is topped up every 15.6 ms; and a short Opus queue. Any thread.
#pragma once

#include "client/core/config.h"

namespace tamovox {

struct LatencyProfile {
    int takeSlots;            // playout slots taken at a time: 4 (125 ms) or 1 (31.25 ms)
    bool adaptive;            // slots wait in the jitter buffer before they are taken
    int playbackBufferBytes;  // written to the sink at a time
    int playbackTotalBytes;   // the most the sink holds: the playback's latency
    int renderBufferMs;       // the Opus render stream's buffer; the render thread wakes twice per length
    int renderCushionFrames;  // 48 kHz frames the render ring holds before an Opus stream starts
};

inline constexpr LatencyProfile kDefaultLatency{4, false, 4000, 8000, 1000, 4800};
// Two 20 ms Opus packets of cushion, and a buffer whose 0.6 mark stays ahead of the next wake.
inline constexpr LatencyProfile kLowLatency{1, true, 500, 1500, 150, 1920};

inline const LatencyProfile& latencyProfile(LatencyMode mode)
{
    return mode == LatencyMode::Low ? kLowLatency : kDefaultLatency;
}

}  // namespace tamovox
