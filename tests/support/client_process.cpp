#include "client_process.h"

#include <signal.h>

namespace tamovox::testing {

namespace {
constexpr int kPatienceMs = 60000;
}  // namespace

ClientProcess::ClientProcess(const std::string& binary, const std::string& skinDir, const std::vector<std::string>& env,
                             const std::string& logPath)
{
    // No real serial adapter is ever opened by a test's client; a test's own entries come later and win.
    std::vector<std::string> all = {"TAMOVOX_SYSFS=/nonexistent", "TAMOVOX_DEV=/nonexistent"};
    all.insert(all.end(), env.begin(), env.end());
    child_ = spawnProgram({binary}, withEnv(all, skinDir), logPath);
}

bool ClientProcess::waitFor(const std::string& text) { return waitForOutput(child_, text, kPatienceMs); }

int ClientProcess::waitForExit()
{
    const int code = waitExit(child_, kPatienceMs);
    return child_.pid > 0 ? -1000 : code;
}

void ClientProcess::terminate()
{
    if (child_.pid > 0)
        kill(child_.pid, SIGTERM);
}

}  // namespace tamovox::testing
