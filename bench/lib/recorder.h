// A continuous mono recording of a sound server's source on a thread of its own, its first sample
// placed on the steady clock, so that two recordings started together can be lined up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tamovox::bench {

inline constexpr int kRecordRate = 8000;                   // s16 mono, frames/s
inline constexpr int kRecordFragment = kRecordRate / 100;  // 10 ms a read

// samples, startSeconds and lastSeconds belong to the recording thread until stop().
struct Recorder {
    std::string source;
    std::vector<std::int16_t> samples;
    double startSeconds = 1e300;  // steady clock time of sample 0, from the epoch
    double lastSeconds = 0;       // steady clock time of the last read, from the epoch
    std::atomic<bool> run{true};
    std::thread thread;

    void start(const std::string& server, std::chrono::steady_clock::time_point epoch);
    void stop();
};

}  // namespace tamovox::bench
