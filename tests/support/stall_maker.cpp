/*
 * Starts and stops one stall-maker child per object, and remembers how long the shared log was at
 * start so readiness and the final check read only this run's lines.
 */
#include "stall_maker.h"

#include <unistd.h>

namespace tamovox::testing {

bool StallMaker::start(const std::string& program, int seconds, const std::string& logPath)
{
    stop();
    if (access(program.c_str(), X_OK) != 0) {
        why_ = "the stall maker is not built: " + program;
        return false;
    }
    // Earlier runs' output stays in the log; waiting from this offset keeps an old "stalling:"
    // line from counting as ready.
    const std::size_t from = readFile(logPath).size();
    logFrom_ = from;
    child_ = spawnProgram({program, "--seconds", std::to_string(seconds)}, {}, logPath);
    if (!waitForOutput(child_, "stalling:", 10000, from) || !alive(child_)) {
        why_ = "the stall maker did not start: " + readFile(logPath).substr(from);
        stop();
        return false;
    }
    return true;
}

std::string StallMaker::stop()
{
    if (child_.pid <= 0)
        return {};
    const std::string log = child_.log;
    testing::stop(child_);
    child_ = {};
    const std::string said = readFile(log).substr(logFrom_);
    const std::size_t at = said.find("check over");
    return at == std::string::npos ? std::string() : said.substr(at, said.find('\n', at) - at);
}

}  // namespace tamovox::testing
