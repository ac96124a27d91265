// A process's CPU, memory and wake-ups per thread, sampled from /proc over a window; the load average.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tamovox::bench {

struct Usage {
    double cpuPercent = 0;                          // of one core, over the window
    long rssKb = 0;                                 // at the window's end
    std::map<std::string, double> wakesPerSecond;   // context switches by thread name
    double totalWakes = 0;                          // per second, all threads
};

// Each process over the same window (the caller sleeps through it).
std::vector<Usage> measure(const std::vector<pid_t>& pids, std::chrono::seconds window);

// The first three figures of /proc/loadavg.
std::string loadAverage();

}  // namespace tamovox::bench
