/*
 * Samples CPU time, resident memory and context switches of processes from /proc. `snapshot` walks
 * every task of a process, adding the first schedstat field (run time in ns) and summing context
 * switches under each thread name. `measure` snapshots all pids, sleeps through the window on the
 * calling thread, snapshots again, and turns the differences into rates over the measured elapsed
 * time. `loadAverage` cuts /proc/loadavg after its third figure.
 */
#include "proc_sampler.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tamovox::bench {
namespace {

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    // A file that cannot be opened yields an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sums every line whose name starts with `name`, giving 0 when there is none or the file is
// unreadable. The prefix test anchors at column 0, so "voluntary_ctxt_switches" does not match
// "nonvoluntary_ctxt_switches".
long statusField(const std::string& statusPath, const std::string& name)
{
    std::istringstream in(readText(statusPath));
    std::string line;
    long sum = 0;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0)
            sum += std::stol(line.substr(line.find(':') + 1));
    return sum;
}

// Each thread's run time in nanoseconds (schedstat): precise where utime and stime count 10 ms ticks.
struct Snapshot {
    double cpuNs = 0;
    std::map<std::string, long> switchesByThread;  // threads of one name summed
};

Snapshot snapshot(pid_t pid)
{
    Snapshot s;
    const std::string base = "/proc/" + std::to_string(pid);
    if (DIR* tasks = opendir((base + "/task").c_str())) {
        while (dirent* e = readdir(tasks)) {
            // Skips "." and "..".
            if (e->d_name[0] == '.')
                continue;
            const std::string task = base + "/task/" + e->d_name;
            std::string name = readText(task + "/comm");
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            s.switchesByThread[name] += statusField(task + "/status", "voluntary_ctxt_switches") +
                                        statusField(task + "/status", "nonvoluntary_ctxt_switches");
            // atof reads only the leading number, the run time in ns.
            s.cpuNs += std::atof(readText(task + "/schedstat").c_str());
        }
        closedir(tasks);
    }
    return s;
}

}  // namespace

std::vector<Usage> measure(const std::vector<pid_t>& pids, std::chrono::seconds window)
{
    using Clock = std::chrono::steady_clock;
    std::vector<Snapshot> before;
    for (pid_t p : pids)
        before.push_back(snapshot(p));
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(window);
    // The elapsed time is measured rather than taken from `window`, because the sleep can overrun.
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<Usage> out;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Snapshot after = snapshot(pids[i]);
        Usage u;
        // For example, 0.5e9 ns of run time over 1.0 s gives 50. With several busy threads the
        // figure can pass 100.
        u.cpuPercent = 100.0 * (after.cpuNs - before[i].cpuNs) / 1e9 / seconds;
        u.rssKb = statusField("/proc/" + std::to_string(pids[i]) + "/status", "VmRSS");
        for (const auto& [name, count] : after.switchesByThread) {
            const auto old = before[i].switchesByThread.find(name);
            // A thread name first seen after the window has no baseline, so it is left out of both
            // the per-thread rates and the total.
            if (old == before[i].switchesByThread.end())
                continue;
            u.wakesPerSecond[name] = static_cast<double>(count - old->second) / seconds;
            u.totalWakes += u.wakesPerSecond[name];
        }
        out.push_back(u);
    }
    return out;
}

std::string loadAverage()
{
    std::string text = readText("/proc/loadavg");
    // The text is cut just before the third space, so "0.12 0.34 0.56 1/234 5678" becomes "0.12
    // 0.34 0.56".
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

}  // namespace tamovox::bench
