// Seconds from a voice server's restart to the first voice heard again, in a call between two
// real clients (A holds push-to-talk, B listens) admitted by their logins at the real web server,
// with no client restarted: killed (SIGKILL) and stopped (SIGTERM), RUNS times each, then with its
// state folder emptied before the start (a new host: the web server tells the logins again).
// Each time from the start command; beside it, the time the server took to say it listens (the
// floor: nothing can be heard before), in 50 ms recordings of B's ear.
// Usage: restart_bench [RUNS]   (5 by default; prints each run and the medians)
#include "tests/e2e_call/call_fixture.h"
#include "tests/server_web/web_server_process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace tamovox::e2e;
using Clock = std::chrono::steady_clock;

constexpr double kToneRms = 2000;
constexpr double kSilenceRms = 100;
constexpr int kWaitMs = 30000;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Seconds from the start command until B hears A, -1 when it never does; up is when it listened.
double restartToVoice(CallNetwork& net, double& up)
{
    const auto start = Clock::now();
    if (!net.startVoiceServer(CallNetwork::Admission::Login))
        return -1;
    up = secondsSince(start);
    while (secondsSince(start) < kWaitMs / 1000.0)
        if (rms(record(net.pulseServer(), "earB.monitor", 8000, 50), 0) > kToneRms)
            return secondsSince(start);
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (const std::string why = CallNetwork::missingPrerequisite(); !why.empty()) {
        std::fprintf(stderr, "restart_bench: %s\n", why.c_str());
        return 1;
    }
    CallNetwork net;
    tamovox::testing::WebServerProcess web(TAMOVOX_WEB_SERVER_BINARY, {"--voice-control", net.voiceLoginPath()});
    if (!web.started() || web.enrol("4000000000000001", "Anne") < 0 || web.enrol("4000000000000002", "Bruno") < 0 ||
        !net.startPulse({"earA", "earB", "--mouth", "mouthA=440"}) || !net.startVoiceServer(CallNetwork::Admission::Login) ||
        !net.startDisplay()) {
        std::fprintf(stderr, "restart_bench: set-up failed: %s\n%s\n", net.why().c_str(), web.log().toStdString().c_str());
        return 1;
    }
    const std::vector<std::string> env = {"TAMOVOX_WEB_URL=" + web.url().toStdString(),
                                          "TAMOVOX_CA_FILE=" + web.caFile().toStdString(), "NO_PROXY=*"};
    Child a = net.startClient({"a", "4000000000000001", "mouthA.monitor", "earA", env});
    Child b = net.startClient({"b", "4000000000000002", "mouthA.monitor", "earB", env});
    const unsigned long windowA = net.mainWindowOf(a);
    if (windowA == 0 || net.mainWindowOf(b) == 0 || !waitForText(a.log, "greeting:", kWaitMs) ||
        !waitForText(b.log, "greeting:", kWaitMs) || !net.waitForChimesPlayed(kWaitMs) ||
        !net.waitForSilence("earB.monitor", kSilenceRms, kWaitMs) || !net.keyDown(windowA, "space") ||
        !net.waitForSound("earB.monitor", kToneRms, kWaitMs)) {
        std::fprintf(stderr, "restart_bench: the call did not start\n");
        return 1;
    }
    struct Way {
        const char* name;
        int signal;
        bool emptied;  // the state folder gone before the start
    };
    const Way ways[] = {{"killed (SIGKILL)", SIGKILL, false},
                        {"stopped (SIGTERM)", SIGTERM, false},
                        {"killed, state folder emptied (the web server tells the logins again)", SIGKILL, true}};
    int failures = 0;
    for (const Way& way : ways) {
        std::vector<double> heard, up;
        for (int run = 0; run < runs; ++run) {
            net.killVoiceServer(way.signal);
            if (way.emptied)
                std::filesystem::remove_all(net.dir() + "/voice-state");
            if (!net.waitForSilence("earB.monitor", kSilenceRms, kWaitMs))
                std::fprintf(stderr, "restart_bench: B still hears A with no server\n");
            double listening = 0;
            const double seconds = restartToVoice(net, listening);
            std::printf("%s, run %d: voice again %.2f s after the start command (the server listened after %.2f s)\n",
                        way.name, run + 1, seconds, listening);
            std::fflush(stdout);
            failures += seconds < 0;
            if (seconds >= 0)
                heard.push_back(seconds);
            up.push_back(listening);
        }
        std::printf("%s: median %.2f s to the first voice; floor (the server's own start) %.2f s\n", way.name, median(heard),
                    median(up));
    }
    net.keyUp(windowA, "space");
    if (failures > 0)
        std::fprintf(stderr, "---- voice server\n%s\n---- web server\n%s\n", readFile(net.dir() + "/voice-server.log").c_str(),
                     web.log().toStdString().c_str());
    return failures == 0 ? 0 : 1;
}
