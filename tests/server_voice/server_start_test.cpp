// The real tamovox-voice-server started under ever tighter descriptor limits: it either comes up
// whole or exits 1 saying which descriptor it could not have, never ends silently or runs crippled.
#include "voice_server_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace tamovox {
namespace {

using namespace tamovox::testing;

// The server needs 30: standard input, output and error, the epoll, 22 UDP sockets, the signalfd,
// the timerfd, the operator socket and the stream loader's eventfd. From 4 (the dynamic loader and
// a sanitizer runtime need one at start-up) to well past 30, each of them in turn is the first one
// refused.
constexpr int kFirstLimit = 4;
constexpr int kLastLimit = 40;
// Closes what the test runner left open below 10, so the limits count the server's own.
constexpr const char* kLimitedStart =
    "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n \"$1\" && shift && exec \"$@\"";

struct TempFolder {
    std::string path;
    TempFolder()
    {
        char name[] = "/tmp/tamovox-voice-limit-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
};

TEST(ServerStart, UnderAnyDescriptorLimitItComesUpWholeOrSaysWhy)
{
    LoopbackAddress address;
    ASSERT_FALSE(address.text().empty()) << "no loopback address could be had";
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string socketPath = folder.path + "/ctl";
    const std::string refused = std::strerror(EMFILE);
    int cameUp = 0;
    int failed = 0;
    for (int limit = kFirstLimit; limit <= kLastLimit; ++limit) {
        SCOPED_TRACE("descriptor limit " + std::to_string(limit));
        const std::string log = folder.path + "/server-" + std::to_string(limit) + ".log";
        Child server = spawnProgram({"/bin/sh", "-c", kLimitedStart, "sh", std::to_string(limit),
                                     TAMOVOX_VOICE_SERVER_BINARY, "--bind", address.text(), "--control-socket",
                                     socketPath, "--stats-interval", "0", "--state", folder.path + "/state"},
                                    {}, log);
        ASSERT_GT(server.pid, 0);
        int code = -1;
        const bool settled = waitUntil(
            [&] {
                code = waitExit(server, 0);
                return code != -1 || readFile(log).find("listening on") != std::string::npos;
            },
            30000);
        EXPECT_TRUE(settled) << "neither up nor ended: " << readFile(log);
        if (code == -1) {
            ++cameUp;
            EXPECT_EQ(stop(server), 0);
            // What the kernel granted of the socket buffers, which it may cap in silence.
            EXPECT_NE(readFile(log).find("socket buffers: receive "), std::string::npos) << readFile(log);
            continue;
        }
        ++failed;
        const std::string text = readFile(log);
        EXPECT_EQ(code, 1) << text;
        EXPECT_NE(text.find(refused), std::string::npos) << "no reason given: " << text;
        EXPECT_FALSE(std::filesystem::exists(socketPath)) << "a failed start left its operator socket";
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(cameUp, 0);
}

}  // namespace
}  // namespace tamovox
