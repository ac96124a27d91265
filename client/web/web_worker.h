// The web worker: one thread that runs the exchanges the window asks for, one at a time and in
// the order asked, so a slow or silent web server never holds the main thread. A job hands its
// result back with postToMainThread. Any thread may queue.
#pragma once

#include <cstddef>
#include <functional>

namespace tamovox {

inline constexpr std::size_t kMaxQueuedWebJobs = 64;  // callers ask once a second at most

// Queues job; false (job dropped) when kMaxQueuedWebJobs are already waiting. The thread starts
// with the first job and lives as long as the process.
bool runOnWebWorker(std::function<void()> job);

}  // namespace tamovox
