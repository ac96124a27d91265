// The stall maker (bench/stall) as a test or benchmark starts it: a machine whose threads wake
// 25-75 ms late about twice a second, for a bounded time, stopped by its pid.
#pragma once

#include "processes.h"

#include <cstddef>
#include <string>

namespace tamovox::testing {

class StallMaker {
public:
    StallMaker() = default;
    ~StallMaker() { stop(); }
    StallMaker(const StallMaker&) = delete;
    StallMaker& operator=(const StallMaker&) = delete;

    // Starts it for at most `seconds` and waits until every core's spinner holds its priority.
    // Call from the thread that will outlive it: it ends with the thread that started it. False,
    // with why(), when it cannot run here (no real-time priority, not built).
    bool start(const std::string& program, int seconds, const std::string& logPath);
    // Stops it (nothing when it does not run); its check of the machine: how late 5 ms sleeps woke.
    std::string stop();
    const std::string& why() const { return why_; }

private:
    Child child_;
    std::size_t logFrom_ = 0;  // where this run's lines begin in the log
    std::string why_;
};

}  // namespace tamovox::testing
