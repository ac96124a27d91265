// The real server with three relay threads (channels 0, 3, 6, 9 on one; 1, 4, 7, 10 on the next;
// 2, 5, 8 on the last): logins and orders are in force on every thread once acknowledged, and the
// control ports of one thread's channels answer the members of another's.
#include "voice_server_process.h"

#include "protocol/channels.h"
#include "protocol/datagrams.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tamovox {
namespace {

using namespace tamovox::testing;

constexpr int kArrivalMs = 10000;

struct RelayThreadsE2e : ::testing::Test {
    LoopbackAddress address;
    const std::string kServer = address.text();
    VoiceServerProcess server{kServer, "login", false, {"--threads", "3"}};

    void SetUp() override
    {
        ASSERT_FALSE(kServer.empty()) << "no loopback address could be had";
        ASSERT_TRUE(server.running()) << server.why();
    }
    std::vector<int> listOf(int fd, int channel)
    {
        const std::uint8_t list[] = {kTypeList, 0, 0};
        sendTo(fd, kServer, kFirstChannelPort + kControlPortOffset + channel, list, sizeof list);
        ListReply reply;
        if (!parseListReply(receive(fd, kArrivalMs), reply))
            return {-1};
        std::vector<int> accounts(reply.accounts, reply.accounts + reply.count);
        std::sort(accounts.begin(), accounts.end());
        return accounts;
    }
};

TEST_F(RelayThreadsE2e, EveryThreadKnowsLoginsOrdersAndTheOthersMembers)
{
    // One member on each thread, each joining with a single presence right after its login.
    struct Member {
        std::string ip;
        std::uint16_t account;
        int channel;
        int voiceFd = -1;
        int controlFd = -1;
    } members[] = {{"127.0.26.1", 601, 0}, {"127.0.26.2", 602, 4}, {"127.0.26.3", 603, 8}};
    for (Member& m : members) {
        ASSERT_EQ(server.login(m.ip, m.account), 0);
        m.voiceFd = udpSocket(m.ip);
        m.controlFd = udpSocket(m.ip);
        std::uint8_t d[kPresenceBufferBytes];
        const std::size_t n = buildPresence(d, PresenceVariant::V, m.account, "", "0.7.9");
        sendTo(m.voiceFd, kServer, kFirstChannelPort + m.channel, d, n);
    }
    // Each asks every member's channel: answered by its thread, whichever thread holds the asker.
    for (const Member& asker : members) {
        for (const Member& m : members) {
            SCOPED_TRACE(asker.ip + " asks channel " + std::to_string(m.channel));
            EXPECT_EQ(listOf(asker.controlFd, m.channel), std::vector<int>{m.account});
        }
    }
    // An order is in force on the member's own thread as soon as it is acknowledged.
    ASSERT_EQ(server.ctl({"order", "602", "ban"}), 0);
    const std::uint8_t status[] = {kTypeVoice, 1, 0};
    sendTo(members[1].controlFd, kServer, kFirstChannelPort + kControlPortOffset + 4, status, sizeof status);
    EXPECT_EQ(parseStatusReply(receive(members[1].controlFd, kArrivalMs)), kStatusBanned);
    // Member 601 moves to channel 4 (another thread): it leaves channel 0 at once.
    std::uint8_t d[kPresenceBufferBytes];
    const std::size_t n = buildPresence(d, PresenceVariant::V, 601, "", "0.7.9");
    sendTo(members[0].voiceFd, kServer, kFirstChannelPort + 4, d, n);
    const auto joined = receiveType(members[1].voiceFd, kTypePeerState, kArrivalMs);  // 602 hears 601 join
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(listOf(members[2].controlFd, 4), (std::vector<int>{601, 602}));
    EXPECT_EQ(listOf(members[2].controlFd, 0), std::vector<int>{});
    for (const Member& m : members) {
        close(m.voiceFd);
        close(m.controlFd);
    }
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.log().find("3 relay threads"), std::string::npos);
}

}  // namespace
}  // namespace tamovox
