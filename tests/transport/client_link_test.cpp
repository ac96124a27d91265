// The real client's socket set-up, presence thread, voice sender, list request and speech bridge
// against the real voice server on a loopback address of the test's own.
#include "tests/server_voice/voice_server_process.h"

#include "client/core/shared_state.h"
#include "protocol/datagrams.h"
#include "client/transport/transport_threads.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tamovox {
// Claimed in main, before anything sends: the client reads its server address once, and the
// companion's port, which this socket holds, once.
std::string kServer;
int kCompanion = -1;
namespace {

using namespace tamovox::testing;

std::vector<std::uint8_t> presenceDatagram(std::uint16_t account)
{
    std::uint8_t d[kPresenceBufferBytes];
    const std::size_t n = buildPresence(d, PresenceVariant::V, account, "", "0.7.9");
    return {d, d + n};
}

sockaddr_in localAddress(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return a;
}

TEST(ClientLink, PresenceVoiceAndListReachTheServer)
{
    ASSERT_FALSE(kServer.empty()) << "no loopback address could be had";
    VoiceServerProcess server(kServer);
    ASSERT_TRUE(server.running()) << server.why();
    // A listener already on channel 0.
    const int listener = udpSocket("127.0.2.21");
    const auto presence = presenceDatagram(777);
    sendTo(listener, kServer, 30000, presence.data(), presence.size());

    ASSERT_EQ(setupSockets(), 0);
    SharedState& s = shared();
    EXPECT_EQ(s.lamps.voiceLink, Lamp::Yellow);
    EXPECT_EQ(s.lamps.supervisorLink, Lamp::Yellow);
    EXPECT_EQ(localAddress(s.sockets.voiceSocket).sin_addr.s_addr, htonl(INADDR_ANY));
    std::thread(presenceThread).detach();

    // The client's presence makes it a member: the listener hears it join, as the guest.
    const auto joined = receiveType(listener, kTypePeerState, 10000);
    ASSERT_EQ(joined.size(), kPeerStateBytes);
    EXPECT_EQ(joined[1], kPeerJoined);
    EXPECT_EQ(joined[3] | (joined[4] << 8), kGuestAccountNumber);

    // Its voice reaches the listener, rewritten with the talker's account.
    std::int16_t block[kVoiceBlockValues];
    for (std::size_t i = 0; i < kVoiceBlockValues; ++i)
        block[i] = static_cast<std::int16_t>(1000 + i);
    sendVoiceBlock(block);
    const auto voice = receiveType(listener, kTypeVoice, 10000);
    ASSERT_EQ(voice.size(), kVoiceDatagramBytes);
    EXPECT_EQ(voice[1], 1);
    EXPECT_EQ(voice[3] | (voice[4] << 8), kGuestAccountNumber);
    EXPECT_EQ(voice[7], kContentSamples);
    EXPECT_EQ(std::memcmp(voice.data() + 24, block, 1000), 0);

    // The list request leaves from the control socket and the reply names both members.
    listRequest(30000);
    const auto list = receiveType(s.sockets.controlSocket, kTypeList, 10000);
    ListReply reply;
    ASSERT_TRUE(parseListReply(list, reply));
    EXPECT_EQ(reply.channelIndex, 0);
    ASSERT_EQ(reply.count, 2);
    std::vector<int> accounts = {reply.accounts[0], reply.accounts[1]};
    std::sort(accounts.begin(), accounts.end());
    EXPECT_EQ(accounts, (std::vector<int>{777, kGuestAccountNumber}));
    EXPECT_EQ(server.stop(), 0);
    close(listener);
}

TEST(ClientLink, OnlyTheVoiceServerIsHeard)
{
    ASSERT_FALSE(kServer.empty()) << "no loopback address could be had";
    VoiceServerProcess server(kServer);
    ASSERT_TRUE(server.running()) << server.why();
    const int listener = udpSocket("127.0.2.22");
    const auto presence = presenceDatagram(777);
    sendTo(listener, kServer, 30000, presence.data(), presence.size());
    ASSERT_EQ(setupSockets(), 0);
    std::thread(presenceThread).detach();
    std::thread(receiveThread).detach();
    std::thread(supervisorThread).detach();
    ASSERT_FALSE(receiveType(listener, kTypePeerState, 10000).empty()) << "the client never joined";
    SharedState& s = shared();
    const int voicePort = ntohs(localAddress(s.sockets.voiceSocket).sin_port);
    const int controlPort = ntohs(localAddress(s.sockets.controlSocket).sin_port);

    // A stranger sends the client what the server would: voice with sequence 1 under account 4321.
    // Taken, it would make the server's own first datagram (sequence 1 as well) a repeat, dropped.
    const int stranger = udpSocket("127.0.2.23");
    std::uint8_t d[kVoiceDatagramBytes];
    std::uint8_t samples[kVoicePayloadBytes];
    std::memset(samples, 0x11, sizeof samples);
    std::size_t n = buildServerVoice(d, kTypeVoice, 1, 4321, samples);
    sendTo(stranger, "127.0.0.1", voicePort, d, n);
    std::int16_t block[kVoiceBlockValues];
    std::memset(block, 0x22, sizeof block);
    n = buildVoice(d, 1, 777, block);
    sendTo(listener, kServer, 30000, presence.data(), presence.size());  // still a member, however slow the start
    sendTo(listener, kServer, 30000, d, n);
    EXPECT_TRUE(waitUntil([&] { return s.channel.talkerId == 777 && s.lamps.receptionErrorCount == 0; }, 10000, 1))
        << "talker " << s.channel.talkerId << ", errors " << s.lamps.receptionErrorCount;

    // Its list replies (channel 0, nine members) never reach the table; the server's (two) do.
    std::uint8_t reply[kListReplyMaxBytes];
    const std::uint16_t accounts[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    n = buildListReply(reply, 0, accounts);
    bool sawServer = false, sawStranger = false;
    for (int i = 0; i < 2500 && !sawStranger; ++i) {
        if (i % 100 == 0) {
            sendTo(stranger, "127.0.0.1", controlPort, reply, n);
            sendTo(listener, kServer, 30000, presence.data(), presence.size());  // the listener stays
        }
        sawServer = sawServer || s.channel.counts[0] == 2;
        sawStranger = s.channel.counts[0] == 9;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(sawStranger);
    EXPECT_TRUE(sawServer || waitUntil(
                                 [&] {
                                     sendTo(listener, kServer, 30000, presence.data(), presence.size());
                                     return s.channel.counts[0] == 2;
                                 },
                                 10000, 50))
        << "channel 0 count " << s.channel.counts[0];
    close(stranger);
    close(listener);
}

TEST(ClientLink, LoopbackSocketIsLocalOnlyAndTakesPushToTalkFromTheCompanionAlone)
{
    setupLoopbackSocket();
    const int fd = shared().sockets.loopbackSocket;
    ASSERT_GE(fd, 0);
    const sockaddr_in local = localAddress(fd);
    EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    const int port = ntohs(local.sin_port);
    std::thread(speechReceiveThread).detach();
    ASSERT_GE(kCompanion, 0);

    auto state = [] {
        std::lock_guard lock(shared().pushToTalk.pushToTalkLock);
        return shared().pushToTalk.manualState;
    };
    auto waitFor = [&](int wanted) { return waitUntil([&] { return state() == wanted; }, 10000, 10); };
    // Whatever was sent before has been read once the socket's queue is empty.
    auto drained = [fd] {
        return waitUntil(
            [fd] {
                int queued = 0;
                return ioctl(fd, FIONREAD, &queued) == 0 && queued == 0;
            },
            10000, 5);
    };
    // Other local programs: another port at 127.0.0.1, another loopback address at the companion's port.
    sockaddr_in companionAddress = localAddress(kCompanion);
    const int otherPort = udpSocket("127.0.0.1");
    const int otherAddress = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    companionAddress.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(bind(otherAddress, reinterpret_cast<sockaddr*>(&companionAddress), sizeof companionAddress), 0);
    for (const int stranger : {otherPort, otherAddress})
        sendTo(stranger, "127.0.0.1", port, "T", 1);
    sendTo(kCompanion, "127.0.0.1", port, "X", 1);  // ignored, and read after theirs
    ASSERT_TRUE(drained());
    EXPECT_EQ(state(), kPttReleased) << "a stranger keyed the microphone";

    sendTo(kCompanion, "127.0.0.1", port, "TR", 2);  // only byte 0 counts
    EXPECT_TRUE(waitFor(kPttPressed));
    for (const int stranger : {otherPort, otherAddress})
        sendTo(stranger, "127.0.0.1", port, "R", 1);
    sendTo(kCompanion, "127.0.0.1", port, "X", 1);
    ASSERT_TRUE(drained());
    EXPECT_EQ(state(), kPttPressed) << "a stranger released it";
    sendTo(kCompanion, "127.0.0.1", port, "R", 1);
    EXPECT_TRUE(waitFor(kPttReleased));
    close(otherPort);
    close(otherAddress);
}

}  // namespace
}  // namespace tamovox

int main(int argc, char** argv)
{
    // Read once by the first send: set before anything sends.
    tamovox::testing::LoopbackAddress address;
    tamovox::kServer = address.text();
    setenv("TAMOVOX_VOICE_SERVER", tamovox::kServer.c_str(), 1);
    tamovox::kCompanion = tamovox::testing::udpSocket("127.0.0.1");
    sockaddr_in companion{};
    socklen_t length = sizeof companion;
    getsockname(tamovox::kCompanion, reinterpret_cast<sockaddr*>(&companion), &length);
    setenv("TAMOVOX_COMPANION_PORT", std::to_string(ntohs(companion.sin_port)).c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
