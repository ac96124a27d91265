// How much received sound waits before the speaker, in the two latency modes (TAMOVOX_LATENCY).
// Default: the playback stream takes four playout slots at a time into two 125 ms buffers and the
// Opus path keeps about 0.6 s queued. Low: one slot at a time into two buffers of a capture block,
// an adaptive jitter buffer in front of them (jitter_buffer.h), and a short Opus queue. Any thread.
#pragma once

#include "client/core/config.h"

namespace tamovox {

struct LatencyProfile {
    int takeSlots;          // playout slots per playback buffer: 4 (125 ms) or 1 (31.25 ms)
    bool adaptive;          // slots wait in the jitter buffer before they are taken
    int renderBufferMs;     // the Opus render stream's buffer; the render thread wakes twice per length
    int renderCushionFrames;  // 48 kHz frames the render ring holds before an Opus stream starts
};

inline constexpr LatencyProfile kDefaultLatency{4, false, 1000, 4800};
// Two 20 ms Opus packets of cushion, and a buffer whose 0.6 mark stays ahead of the next wake.
inline constexpr LatencyProfile kLowLatency{1, true, 150, 1920};

inline const LatencyProfile& latencyProfile(LatencyMode mode)
{
    return mode == LatencyMode::Low ? kLowLatency : kDefaultLatency;
}

}  // namespace tamovox
