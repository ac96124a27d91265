/*
 * Fills an Options from the command line and prints the usage text. parseOptions reads argv once,
 * from left to right. Each known option takes the next argument through the value lambda, and
 * numbers pass through parseNumber's range check. The first bad argument logs a line and returns
 * UsageError, and --help or --version returns Help. Options that are not given keep whatever the
 * caller's Options already held. defaultRelayThreads also fills in the usage text, so the help
 * shows the default as it is now.
 */
#include "server_options.h"

#include "server_log.h"
#include "protocol/version.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tamovox::voice {
namespace {

void printUsage(FILE* to)
{
    // The three values at the end fill the placeholders in order: the default control socket path,
    // the relay thread count for this process, and the state folder, or "none" when it resolves to
    // empty.
    std::fprintf(to,
                 "usage: tamovox-voice-server [options]\n"
                 "       tamovox-voice-server ctl [--socket PATH] order ACCOUNT update|ban|close|clear\n"
                 "       tamovox-voice-server ctl [--socket PATH] stream CHANNEL FILE.wav\n"
                 "       tamovox-voice-server ctl [--socket PATH] stop CHANNEL\n"
                 "       tamovox-voice-server ctl [--socket PATH] login ADDRESS ACCOUNT [AGE]\n"
                 "\n"
                 "Relays push-to-talk voice between the members of 11 channels (UDP ports 30000-30010)\n"
                 "and answers list and status requests (UDP ports 31000-31010).\n"
                 "\n"
                 "options:\n"
                 "  --bind ADDRESS          IPv4 address to listen on (default 127.0.0.1; 0.0.0.0 for all)\n"
                 "  --port-offset N         add N to every port (default 0)\n"
                 "  --control-socket PATH   operator socket (default %s)\n"
                 "  --control-stream PATH   the same commands, one a line, on a stream socket that\n"
                 "                          ssh -L can forward (default none)\n"
                 "  --control-access owner|group\n"
                 "                          who may use the operator's sockets: their owner (mode\n"
                 "                          0600), or also the server's group (0660) (default owner)\n"
                 "  --login-socket PATH     a socket that takes only \"login ADDRESS ACCOUNT [AGE]\"\n"
                 "                          lines, for the web server's user in the server's group\n"
                 "                          (mode 0660; default none)\n"
                 "  --login-stream PATH     the same, one a line, on a stream socket (default none)\n"
                 "  --talker-id N           talker number carried by Opus streams (default 0)\n"
                 "  --stats-interval S      log counters every S seconds, 0 for only at exit (default 60)\n"
                 "  --admission login|open  login: only addresses and accounts the web server reported\n"
                 "                          (\"login ADDRESS ACCOUNT\" on a login or operator socket);\n"
                 "                          open: anyone, for a closed network only (default login)\n"
                 "  --login-ttl S           a login admits its address for S seconds (default 86400)\n"
                 "  --talker-rate N         voice datagrams a second relayed from a channel's talker,\n"
                 "                          the rest dropped (default 40, 1.25 times the voice rate)\n"
                 "  --threads N             relay threads, the channels shared among them (1 to 11;\n"
                 "                          default: the cores this process may run on, now %d)\n"
                 "  --state DIR             where the operator's orders and the logins are kept across\n"
                 "                          restarts, as text (default $STATE_DIRECTORY, else\n"
                 "                          $XDG_STATE_HOME/tamovox-voice-server, else\n"
                 "                          ~/.local/state/tamovox-voice-server; now %s)\n"
                 "  --help                  this text\n"
                 "  --version               the version\n",
                 defaultControlSocketPath().c_str(), defaultRelayThreads(), defaultStateFolder().empty() ? "none" : defaultStateFolder().c_str());
}

// Accepts only a whole base-10 number from low to high, inclusive. For example, "12x" fails on the
// trailing character, "" fails because end equals text, and a value beyond long fails through
// errno. On failure out is left unchanged. Every caller's bound fits in an int, so the cast loses
// nothing.
bool parseNumber(const char* text, long low, long high, int& out)
{
    char* end = nullptr;
    // strtol sets errno only on error, so it is cleared first; a stale value would otherwise
    // reject a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int defaultRelayThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts only the CPUs in this process's affinity mask, not every core of the machine, and
    // falls back to 1 when the call fails. The clamp then bounds the result: with 16 allowed cores
    // and kChannels at 11, the result is 11.
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp(cores, 1, kChannels);
}

ParseOutcome parseOptions(int argc, char** argv, Options& o)
{
    // When an option is repeated, the later value overwrites the earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value, so the loop never reads that value as an option. Whatever
        // argument follows is taken as the value, even one beginning with "--". It returns nullptr
        // only when the option is the last argument.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                logLine("%s needs a value (see --help)", name);
                return nullptr;
            }
            return argv[++i];
        };
        // Returns at once, so arguments after it are not checked; a bad argument before it has
        // already returned UsageError.
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return ParseOutcome::Help;
        }
        if (arg == "--version") {
            std::printf("tamovox-voice-server %s\n", kProjectVersion);
            return ParseOutcome::Help;
        }
        const char* v = nullptr;
        if (arg == "--bind") {
            if (!(v = value("--bind")))
                return ParseOutcome::UsageError;
            o.bindAddress = v;
        } else if (arg == "--port-offset") {
            // The bound keeps the highest port, 31010 plus the offset, within 65535. For example,
            // an offset of 34525 gives exactly 65535. A missing value logs both the "needs a
            // value" line and this range line.
            if (!(v = value("--port-offset")) || !parseNumber(v, 0, 65535 - 31010, o.portOffset)) {
                logLine("--port-offset must be 0 to %d", 65535 - 31010);
                return ParseOutcome::UsageError;
            }
        } else if (arg == "--control-socket") {
            if (!(v = value("--control-socket")))
                return ParseOutcome::UsageError;
            o.controlSocket = v;
        } else if (arg == "--control-stream") {
            if (!(v = value("--control-stream")))
                return ParseOutcome::UsageError;
            o.controlStream = v;
        } else if (arg == "--control-access") {
            if (!(v = value("--control-access")))
                return ParseOutcome::UsageError;
            // The comparison is exact and case-sensitive, so "Owner" is rejected.
            if (std::string(v) == "owner")
                o.controlAccess = ControlAccess::Owner;
            else if (std::string(v) == "group")
                o.controlAccess = ControlAccess::Group;
            else {
                logLine("--control-access must be owner or group");
                return ParseOutcome::UsageError;
            }
        } else if (arg == "--login-socket") {
            if (!(v = value("--login-socket")))
                return ParseOutcome::UsageError;
            o.loginSocket = v;
        } else if (arg == "--login-stream") {
            if (!(v = value("--login-stream")))
                return ParseOutcome::UsageError;
            o.loginStream = v;
        } else if (arg == "--talker-rate") {
            // A rate of 0 is not accepted; the smallest is one datagram a second.
            if (!(v = value("--talker-rate")) || !parseNumber(v, 1, 1000000, o.talkerRate)) {
                logLine("--talker-rate must be 1 to 1000000");
                return ParseOutcome::UsageError;
            }
        } else if (arg == "--talker-id") {
            if (!(v = value("--talker-id")) || !parseNumber(v, 0, 65535, o.talkerId)) {
                logLine("--talker-id must be 0 to 65535");
                return ParseOutcome::UsageError;
            }
        } else if (arg == "--stats-interval") {
            // 0 is allowed here and means the counters are logged only at exit.
            if (!(v = value("--stats-interval")) || !parseNumber(v, 0, 86400, o.statsSeconds)) {
                logLine("--stats-interval must be 0 to 86400");
                return ParseOutcome::UsageError;
            }
        } else if (arg == "--admission") {
            if (!(v = value("--admission")))
                return ParseOutcome::UsageError;
            if (std::string(v) == "login")
                o.admission = AdmissionMode::Login;
            else if (std::string(v) == "open")
                o.admission = AdmissionMode::Open;
            else {
                logLine("--admission must be login or open");
                return ParseOutcome::UsageError;
            }
        } else if (arg == "--login-ttl") {
            // The upper bound is 30 days, 2592000 seconds. runServer multiplies this by 1000LL, so
            // the millisecond value fits in 64 bits.
            if (!(v = value("--login-ttl")) || !parseNumber(v, 1, 30L * 86400, o.loginTtlSeconds)) {
                logLine("--login-ttl must be 1 to %ld seconds", 30L * 86400);
                return ParseOutcome::UsageError;
            }
        } else if (arg == "--threads") {
            // The same bound as defaultRelayThreads, so no more threads can be asked for than
            // there are channels to share.
            if (!(v = value("--threads")) || !parseNumber(v, 1, kChannels, o.threads)) {
                logLine("--threads must be 1 to %d", kChannels);
                return ParseOutcome::UsageError;
            }
        } else if (arg == "--state") {
            if (!(v = value("--state")))
                return ParseOutcome::UsageError;
            o.stateFolder = v;
        } else {
            logLine("unknown option %s (see --help)", arg.c_str());
            return ParseOutcome::UsageError;
        }
    }
    // Reached only when every argument was understood.
    return ParseOutcome::Run;
}

}  // namespace tamovox::voice
