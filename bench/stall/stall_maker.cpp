// Makes this machine behave like one whose sleeping threads wake 25-75 ms late a few times a
// second (a busy virtual machine): at random moments, about twice a second, every core is taken
// from ordinary threads at once for 25 to 75 ms by one real-time spinner per core, all on one
// schedule. Its own check, a thread of ordinary priority that sleeps 5 ms over and over, says at the
// end how late those sleeps woke.
//   stall_maker [--seconds 60] [--per-second 2] [--min-ms 25] [--max-ms 75] [--seed N]
// Prints one line once every spinner holds its priority ("stalling ..."), and the check when it
// ends: after --seconds, on SIGTERM or SIGINT. Exit code 0; 2 when real-time priority is refused
// (root or CAP_SYS_NICE is needed), 3 when the stalls did not show in the check.
//
// It cannot outlive its run: it ends with the thread that started it (a parent-death signal), at
// its own deadline, and by the kernel's hand (SIGALRM a few seconds past the deadline; a spinner
// that holds its core for 150 ms without sleeping is killed through RLIMIT_RTTIME).
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMaxSeconds = 3600;
constexpr long kRtTimeLimitUs = 150'000;   // twice the longest stall: only a runaway spinner meets it
constexpr int kHardStopMarginSeconds = 5;  // SIGALRM past the deadline, should the deadline be missed
constexpr std::int64_t kCheckSleepNs = 5'000'000;
constexpr std::int64_t kLateNs = 25'000'000;        // as late as a busy virtual machine wakes a thread
constexpr std::int64_t kVeryLateNs = 50'000'000;

struct Options {
    int seconds = 60;
    double perSecond = 2.0;
    int minMs = 25;
    int maxMs = 75;
    std::uint64_t seed = 0;
};

struct Stall {
    std::int64_t startNs;  // CLOCK_MONOTONIC
    std::int64_t endNs;
};

std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void sleepUntil(std::int64_t ns)
{
    const timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// Start to start, uniformly between 0.4 and 1.6 times the mean gap; never overlapping.
std::vector<Stall> makeSchedule(const Options& o, std::int64_t beginNs, std::int64_t endNs)
{
    std::mt19937_64 random(o.seed);
    const double meanGapMs = 1000.0 / o.perSecond;
    std::uniform_real_distribution<double> gapMs(0.4 * meanGapMs, 1.6 * meanGapMs);
    std::uniform_int_distribution<int> lengthMs(o.minMs, o.maxMs);
    std::vector<Stall> schedule;
    std::int64_t at = beginNs + static_cast<std::int64_t>(gapMs(random) * 1e6);
    for (;;) {
        const std::int64_t length = std::int64_t{lengthMs(random)} * 1'000'000;
        if (at + length > endNs)
            break;
        schedule.push_back({at, at + length});
        at += std::max(static_cast<std::int64_t>(gapMs(random) * 1e6), length + 10'000'000);
    }
    return schedule;
}

struct Spinner {
    int cpu;
    const std::vector<Stall>* schedule;
    std::atomic<int>* ready;  // spinners holding their priority; -1 once one was refused
    int error = 0;
};

void* spin(void* arg)
{
    auto* s = static_cast<Spinner*>(arg);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(s->cpu, &one);
    sched_param priority{};
    priority.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    if (int e = pthread_setaffinity_np(pthread_self(), sizeof one, &one); e != 0)
        s->error = e;
    else if (int e2 = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority); e2 != 0)
        s->error = e2;
    if (s->error != 0) {
        s->ready->store(-1);
        return nullptr;
    }
    s->ready->fetch_add(1);
    for (const Stall& stall : *s->schedule) {
        sleepUntil(stall.startNs);
        while (nowNs() < stall.endNs) {
        }
    }
    return nullptr;
}

// The check: how late a 5 ms sleep of an ordinary thread wakes while the stalls run.
struct Check {
    std::atomic<bool> run{true};
    std::atomic<long> sleeps{0}, late{0}, veryLate{0};
    std::atomic<std::int64_t> longestNs{0};
};

void* check(void* arg)
{
    auto* c = static_cast<Check*>(arg);
    while (c->run) {
        const std::int64_t t0 = nowNs();
        const timespec five{0, kCheckSleepNs};
        nanosleep(&five, nullptr);
        const std::int64_t over = nowNs() - t0 - kCheckSleepNs;
        ++c->sleeps;
        if (over >= kLateNs)
            ++c->late;
        if (over >= kVeryLateNs)
            ++c->veryLate;
        if (over > c->longestNs)
            c->longestNs = over;
    }
    return nullptr;
}

bool parse(int argc, char* argv[], Options& o)
{
    o.seed = static_cast<std::uint64_t>(nowNs());
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (name == "--seconds")
            o.seconds = std::atoi(value);
        else if (name == "--per-second")
            o.perSecond = std::atof(value);
        else if (name == "--min-ms")
            o.minMs = std::atoi(value);
        else if (name == "--max-ms")
            o.maxMs = std::atoi(value);
        else if (name == "--seed")
            o.seed = std::strtoull(value, nullptr, 10);
        else
            return false;
    }
    // Stalls longer than the kernel's limit would have the spinners killed mid-way.
    return o.seconds >= 1 && o.seconds <= kMaxSeconds && o.perSecond > 0 && o.perSecond <= 10 && o.minMs >= 1 &&
           o.maxMs >= o.minMs && o.maxMs * 1000L < kRtTimeLimitUs;
}

std::vector<int> usableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

}  // namespace

int main(int argc, char* argv[])
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: stall_maker [--seconds 1..%d] [--per-second R] [--min-ms A] [--max-ms B<150] [--seed N]\n",
                     kMaxSeconds);
        return 64;
    }
    // Bounded first, before any spinner exists.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        return 0;  // the parent ended before the signal was armed
    const rlimit rtLimit{static_cast<rlim_t>(kRtTimeLimitUs), static_cast<rlim_t>(kRtTimeLimitUs)};
    setrlimit(RLIMIT_RTTIME, &rtLimit);
    alarm(static_cast<unsigned>(o.seconds + kHardStopMarginSeconds));

    // SIGTERM and SIGINT end the run through sigtimedwait below, in every thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::int64_t begin = nowNs();
    const std::int64_t end = begin + std::int64_t{o.seconds} * 1'000'000'000;
    const std::vector<Stall> schedule = makeSchedule(o, begin + 300'000'000, end);  // the spinners first take their places
    const std::vector<int> cpus = usableCpus();
    std::atomic<int> ready{0};
    std::vector<Spinner> spinners;
    spinners.reserve(cpus.size());
    for (int cpu : cpus)
        spinners.push_back({cpu, &schedule, &ready});
    for (Spinner& s : spinners) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, spin, &s) != 0) {
            std::fprintf(stderr, "stall_maker: cannot start a spinner\n");
            return 2;
        }
        pthread_detach(thread);
    }
    while (ready.load() >= 0 && ready.load() < static_cast<int>(spinners.size()) && nowNs() < begin + 250'000'000)
        sleepUntil(nowNs() + 1'000'000);
    if (ready.load() != static_cast<int>(spinners.size())) {
        for (const Spinner& s : spinners)
            if (s.error != 0)
                std::fprintf(stderr, "stall_maker: no real-time priority on cpu %d (root or CAP_SYS_NICE needed): %s\n", s.cpu,
                             std::strerror(s.error));
        return 2;
    }
    Check c;
    pthread_t checker;
    pthread_create(&checker, nullptr, check, &c);
    std::printf("stalling: %zu cores, %zu stalls of %d-%d ms over %d s (seed %llu)\n", cpus.size(), schedule.size(), o.minMs,
                o.maxMs, o.seconds, static_cast<unsigned long long>(o.seed));
    std::fflush(stdout);

    for (std::int64_t left; (left = end - nowNs()) > 0;) {
        const timespec wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        if (sigtimedwait(&stopSignals, nullptr, &wait) >= 0 || errno != EINTR)
            break;  // asked to stop, or the run is over
    }
    const std::int64_t stoppedAt = nowNs();
    c.run = false;
    pthread_join(checker, nullptr);
    const double seconds = static_cast<double>(stoppedAt - begin) / 1e9;
    const auto made = std::count_if(schedule.begin(), schedule.end(), [&](const Stall& s) { return s.endNs <= stoppedAt; });
    std::printf("check over %.1f s: %ld sleeps of 5 ms, %ld woke 25 ms or more late (%.1f a second), %ld 50 ms or more; "
                "longest %.1f ms; %ld stalls made\n",
                seconds, c.sleeps.load(), c.late.load(), static_cast<double>(c.late.load()) / seconds, c.veryLate.load(),
                static_cast<double>(c.longestNs.load()) / 1e6, static_cast<long>(made));
    std::fflush(stdout);
    // Every stall of 25 ms or more should make at least one sleep wake that late; most of them must.
    const long madeLate = std::count_if(schedule.begin(), schedule.end(),
                                        [&](const Stall& s) { return s.endNs <= stoppedAt && s.endNs - s.startNs >= kLateNs + kCheckSleepNs; });
    if (madeLate >= 4 && c.late.load() * 2 < madeLate) {
        std::printf("stall_maker: the stalls did not show in the check: the sleeps woke on time\n");
        std::fflush(stdout);
        _exit(3);
    }
    _exit(0);  // the spinners may still be on their way to the next stall
}
