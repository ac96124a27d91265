// The real voice server restarted the way an update or a crash does it, with clients that go on
// sending as if nothing happened: the logins and the operator's orders come back from its state
// folder, with no login told again; a crash in the middle of a write leaves the last whole file.
#include "voice_server_process.h"

#include "protocol/datagrams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

namespace tamovox {
namespace {

using namespace tamovox::testing;

constexpr int kChannel = 2;
constexpr int kPort = 30000 + kChannel;
constexpr int kArrivalMs = 10000;

int occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct Client {
    int fd;
    std::uint16_t account;
};

struct Restart : ::testing::Test {
    LoopbackAddress address;
    const std::string kServer = address.text();
    VoiceServerProcess server{kServer, "login"};
    Client talker{udpSocket("127.0.5.1"), 301};
    Client listener{udpSocket("127.0.5.2"), 302};
    int control = udpSocket("127.0.5.2");  // the listener's control socket

    void SetUp() override
    {
        ASSERT_FALSE(kServer.empty()) << "no loopback address could be had";
        ASSERT_TRUE(server.running()) << server.why();
    }
    void TearDown() override
    {
        close(talker.fd);
        close(listener.fd);
        close(control);
        if (HasFailure())
            std::fprintf(stderr, "---- voice server\n%s\n", server.log().c_str());
    }
    void sendPresence(const Client& c)
    {
        std::uint8_t d[kPresenceBufferBytes];
        const std::size_t n = buildPresence(d, PresenceVariant::D, c.account, "0123456789012345", "0.7.9");
        sendTo(c.fd, kServer, kPort, d, n);
    }
    // What each client does all the time: presence, then a block of voice from the talker, until
    // the listener hears it.
    bool listenerHears()
    {
        return waitUntil(
            [&] {
                sendPresence(talker);
                sendPresence(listener);
                std::int16_t block[kVoiceBlockValues];
                std::memset(block, 0x33, sizeof block);
                std::uint8_t d[kVoiceDatagramBytes];
                buildVoice(d, 1, talker.account, block);
                sendTo(talker.fd, kServer, kPort, d, sizeof d);
                return !receiveType(listener.fd, kTypeVoice, 100).empty();
            },
            kArrivalMs, 1);
    }
    // The listener's status as its control socket is answered; 0 when it is not.
    int listenerStatus()
    {
        int code = 0;
        waitUntil(
            [&] {
                sendPresence(listener);
                const std::uint8_t status[] = {0x41, 1, 0};
                sendTo(control, kServer, kPort + 1000, status, sizeof status);
                code = parseStatusReply(receive(control, 200));
                return code > 0;
            },
            kArrivalMs, 1);
        return code;
    }
    bool loginsWritten()
    {
        return waitUntil(
            [&] {
                const std::string logins = readFile(server.stateFolder() + "/logins");
                return logins.find("127.0.5.1 301") != std::string::npos && logins.find("127.0.5.2 302") != std::string::npos;
            },
            kArrivalMs);
    }
};

TEST_F(Restart, LoginsAndOrdersSurviveAKillAndAStop)
{
    ASSERT_EQ(server.login("127.0.5.1", talker.account), 0);
    ASSERT_EQ(server.login("127.0.5.2", listener.account), 0);
    ASSERT_TRUE(listenerHears());
    ASSERT_EQ(server.ctl({"order", "302", "close"}), 0) << readFile(server.ctlLog());
    // The logins reach the disk within a second; an order before it is acknowledged.
    ASSERT_TRUE(loginsWritten());

    int restarts = 0;
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
        EXPECT_EQ(server.kill(signal), signal == SIGKILL ? 128 + SIGKILL : 0);
        ASSERT_TRUE(server.restart()) << server.why();
        EXPECT_EQ(occurrences(server.log(), "1 orders, 2 logins read"), ++restarts);
        EXPECT_TRUE(listenerHears()) << "the call goes on with no login told again";
        EXPECT_EQ(listenerStatus(), kStatusClose) << "the order still stands";
    }
    ASSERT_EQ(server.ctl({"order", "302", "clear"}), 0);
    ASSERT_TRUE(server.restart()) << server.why();
    EXPECT_EQ(listenerStatus(), kStatusNormal) << "a cleared order stays cleared";
}

TEST_F(Restart, ACrashBeforeTheRenameLeavesTheLastWholeFile)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (tools/deps.sh)";
    ASSERT_EQ(server.ctl({"order", "302", "ban"}), 0);
    const std::string before = readFile(server.stateFolder() + "/orders");
    ASSERT_NE(before.find("order 302 ban"), std::string::npos) << before;

    // The next order is written, flushed, and the server killed as it renames the file.
    ASSERT_TRUE(server.restart({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                                "inject=rename,renameat,renameat2:signal=KILL"}))
        << server.why();
    EXPECT_NE(server.ctl({"order", "303", "update"}), 0) << "never acknowledged";
    ASSERT_TRUE(waitUntil([&] { return !server.running(); }, kArrivalMs)) << "not killed at the rename";
    EXPECT_EQ(readFile(server.stateFolder() + "/orders"), before) << "the last whole file";
    EXPECT_NE(readFile(server.stateFolder() + "/orders.tmp").find("order 303 update"), std::string::npos)
        << "the new one was written in full beside it";

    ASSERT_TRUE(server.restart()) << server.why();
    EXPECT_EQ(occurrences(server.log(), "1 orders, 0 logins read"), 2);
    ASSERT_EQ(server.login("127.0.5.2", listener.account), 0);
    EXPECT_EQ(listenerStatus(), kStatusBanned);
    ASSERT_EQ(server.ctl({"order", "303", "update"}), 0) << "the file is written again";
    EXPECT_NE(readFile(server.stateFolder() + "/orders").find("order 303 update"), std::string::npos);
}

}  // namespace
}  // namespace tamovox
