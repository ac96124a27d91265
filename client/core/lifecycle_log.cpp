/*
 * Records each lifecycle step in memory under one mutex and echoes it when configured; diagnostics
 * bypass the record and are always written.
 */
#include "lifecycle_log.h"

#include "config.h"
#include "protocol/log_text.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tamovox {

namespace {
std::mutex g_logLock;
std::vector<std::string> g_steps;
}  // namespace

void logLifecycle(const std::string& step)
{
    std::lock_guard lock(g_logLock);
    g_steps.push_back(step);
    // Echoing under the lock keeps standard error in the same order as the record.
    if (config().echoLifecycle)
        std::fprintf(stderr, "tamovox: %s\n", escapeLogText(step).c_str());
}

std::vector<std::string> lifecycleSteps()
{
    std::lock_guard lock(g_logLock);
    return g_steps;
}

void logDiagnostic(const std::string& line)
{
    std::fprintf(stderr, "tamovox: %s\n", escapeLogText(line).c_str());
    std::fflush(stderr);
}

}  // namespace tamovox
