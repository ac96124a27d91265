/*
 * Runs queued jobs one at a time on a single detached thread. runOnWebWorker appends under the
 * lock and starts the thread with the first job. workerLoop takes jobs from the front in order and
 * runs each outside the lock.
 */
#include "web_worker.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tamovox {

namespace {

struct WorkerQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    // Guarded by lock, so only one thread is ever started.
    bool started = false;
};

// Never freed: the thread may still wait on it while the process ends.
WorkerQueue& queue()
{
    static auto* q = new WorkerQueue;
    return *q;
}

void workerLoop()
{
    pthread_setname_np(pthread_self(), "tv-web");  // for top -H and debuggers
    WorkerQueue& q = queue();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock hold(q.lock);
            // The predicate covers jobs queued before the wait and spurious wakeups.
            q.wake.wait(hold, [&] { return !q.jobs.empty(); });
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        // Runs outside the lock, so callers can queue while a long exchange runs.
        job();
    }
}

}  // namespace

bool runOnWebWorker(std::function<void()> job)
{
    WorkerQueue& q = queue();
    {
        std::lock_guard hold(q.lock);
        if (q.jobs.size() >= kMaxQueuedWebJobs)
            return false;
        q.jobs.push_back(std::move(job));
        if (!q.started) {
            q.started = true;
            std::thread(workerLoop).detach();
        }
    }
    // Notified after the lock is released.
    q.wake.notify_one();
    return true;
}

}  // namespace tamovox
