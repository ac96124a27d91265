#include "main_thread_jobs.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tamovox {

namespace {

struct Job {
    std::function<void()> run;
    bool waited = false;  // a worker waits for it: the job lives on that worker's stack
    bool done = false;    // guarded by JobQueue::lock
};

struct JobQueue {
    std::mutex lock;  // guards jobs and Job::done
    std::condition_variable jobDone;
    std::deque<Job*> jobs;
};

// Never freed: a worker may still wait on it while the process ends (the toolkit calls exit()
// when the display goes away, and destroying a condition variable with a waiter never returns).
JobQueue& queue()
{
    static auto* q = new JobQueue;
    return *q;
}

// Lives on the main thread; a queued call to runJobs wakes it.
class JobRunner : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void runJobs();
};

std::atomic<JobRunner*> g_runner{nullptr};

// Built while the application object is, on the main thread, so that it belongs to that thread
// and no worker ever touches the object itself.
void createJobRunner()
{
    g_runner.store(new JobRunner, std::memory_order_release);
}
Q_COREAPP_STARTUP_FUNCTION(createJobRunner)

void JobRunner::runJobs()
{
    JobQueue& q = queue();
    for (;;) {
        Job* job = nullptr;
        {
            std::lock_guard lock(q.lock);
            if (q.jobs.empty())
                return;
            job = q.jobs.front();
            q.jobs.pop_front();
        }
        job->run();  // may open a modal loop, which runs later jobs itself
        if (!job->waited) {
            delete job;
            continue;
        }
        {
            std::lock_guard lock(q.lock);
            job->done = true;
        }
        q.jobDone.notify_all();
    }
}

// The runner, or null when the job has to run on the calling thread.
JobRunner* runnerFor()
{
    return isMainThread() ? nullptr : g_runner.load(std::memory_order_acquire);
}

void enqueue(JobRunner* runner, Job* job)
{
    {
        std::lock_guard lock(queue().lock);
        queue().jobs.push_back(job);
    }
    QMetaObject::invokeMethod(runner, "runJobs", Qt::QueuedConnection);
}

}  // namespace

bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void postToMainThread(std::function<void()> job)
{
    JobRunner* runner = runnerFor();
    if (!runner) {
        job();
        return;
    }
    enqueue(runner, new Job{std::move(job)});
}

void runOnMainThread(std::function<void()> job)
{
    JobRunner* runner = runnerFor();
    if (!runner) {
        job();
        return;
    }
    Job waiting{std::move(job), /*waited=*/true};
    enqueue(runner, &waiting);
    JobQueue& q = queue();
    std::unique_lock lock(q.lock);
    q.jobDone.wait(lock, [&] { return waiting.done; });
}

}  // namespace tamovox

#include "main_thread_jobs.moc"
