// The real server in login mode, sent presence with forged source addresses through a raw socket
// (IP_HDRINCL, root only): an address that never logged in is sent nothing, and a logged-in
// address repeated from many ports still gets one copy of its channel's traffic.
#include "voice_server_process.h"

#include "protocol/datagrams.h"

#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/udp.h>

#include <cstring>
#include <regex>

namespace tamovox {
namespace {

using namespace tamovox::testing;

constexpr int kChannel = 6;
constexpr int kPort = 30000 + kChannel;
constexpr int kForgedPorts = 12;  // with the three real members, all fit in one list reply
constexpr int kVoiceDatagrams = 20;

// One UDP datagram from a source of our choosing; the kernel fills the IP checksum and length.
bool sendForged(int raw, const std::string& from, int fromPort, const std::string& to, int toPort,
                const std::uint8_t* data, std::size_t length)
{
    std::vector<std::uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + length);
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<std::uint16_t>(packet.size()));
    inet_pton(AF_INET, from.c_str(), &ip->saddr);
    inet_pton(AF_INET, to.c_str(), &ip->daddr);
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    udp->source = htons(static_cast<std::uint16_t>(fromPort));
    udp->dest = htons(static_cast<std::uint16_t>(toPort));
    udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + length));  // checksum 0: none
    std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), data, length);
    sockaddr_in destination = endpoint(to, toPort);
    return sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&destination),
                  sizeof destination) == static_cast<ssize_t>(packet.size());
}

int udpSocketAt(const std::string& address, int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = endpoint(address, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::uint8_t> presence(std::uint16_t account)
{
    std::uint8_t d[kPresenceBufferBytes];
    const std::size_t n = buildPresence(d, PresenceVariant::V, account, "", "0.7.9");
    return {d, d + n};
}

// What reached a socket until it stayed quiet for quietMs: voice datagrams and bytes.
struct Received {
    int voice = 0;
    std::size_t bytes = 0;
};
Received drain(int fd, int quietMs)
{
    Received r;
    for (auto d = receive(fd, quietMs); !d.empty(); d = receive(fd, quietMs)) {
        r.bytes += d.size();
        r.voice += d[0] == kTypeVoice;
    }
    return r;
}

TEST(ForgedSources, NeverLoggedInGetsNothingAndALoginGetsItsChannelOnce)
{
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (raw < 0)
        GTEST_SKIP() << "raw sockets need root: " << std::strerror(errno);
    const int on = 1;
    setsockopt(raw, IPPROTO_IP, IP_HDRINCL, &on, sizeof on);
    const std::vector<int> noPorts;  // addresses of clients: no server ports to check
    LoopbackAddress serverAddress, listenerAddress(noPorts), talkerAddress(noPorts), strangerAddress(noPorts),
        loggedAddress(noPorts);
    const std::string server = serverAddress.text(), listenerIp = listenerAddress.text(),
                      talkerIp = talkerAddress.text(), strangerIp = strangerAddress.text(),
                      loggedIp = loggedAddress.text();
    ASSERT_FALSE(server.empty() || listenerIp.empty() || talkerIp.empty() || strangerIp.empty() || loggedIp.empty());
    VoiceServerProcess voiceServer(server, "login");
    ASSERT_TRUE(voiceServer.running()) << voiceServer.why();
    ASSERT_EQ(voiceServer.login(listenerIp, 701), 0);
    ASSERT_EQ(voiceServer.login(talkerIp, 702), 0);
    ASSERT_EQ(voiceServer.login(loggedIp, 703), 0);

    const int listener = udpSocket(listenerIp), talker = udpSocket(talkerIp), logged = udpSocket(loggedIp);
    // The stranger's socket and the logged-in address's other ports, where forged presence points.
    const int strangerPort = 40000;
    const int stranger = udpSocketAt(strangerIp, strangerPort);
    std::vector<int> forged;
    for (int k = 1; k <= kForgedPorts; ++k)
        forged.push_back(udpSocketAt(loggedIp, strangerPort + k));
    ASSERT_GE(stranger, 0);
    for (int fd : forged)
        ASSERT_GE(fd, 0);

    std::uint8_t listRequest[kRequestBytes];
    buildListRequest(listRequest);
    ListReply list;
    // Everyone keeps its presence up until the list shows the three real members and the forged
    // ports, and never the stranger, whatever account it claims.
    const bool joined = waitUntil(
        [&] {
            sendTo(listener, server, kPort, presence(701).data(), presence(701).size());
            sendTo(talker, server, kPort, presence(702).data(), presence(702).size());
            sendTo(logged, server, kPort, presence(703).data(), presence(703).size());
            for (std::uint16_t account : {701, 703, 19704})
                EXPECT_TRUE(sendForged(raw, strangerIp, strangerPort, server, kPort, presence(account).data(),
                                       presence(account).size()));
            EXPECT_TRUE(sendForged(raw, strangerIp, strangerPort, server, kPort + 1000, listRequest, 3));
            for (int k = 1; k <= kForgedPorts; ++k)
                EXPECT_TRUE(sendForged(raw, loggedIp, strangerPort + k, server, kPort, presence(703).data(),
                                       presence(703).size()));
            sendTo(listener, server, kPort + 1000, listRequest, sizeof listRequest);
            return parseListReply(receiveType(listener, kTypeList, 200), list) && list.count >= 3 + kForgedPorts;
        },
        20000, 1);
    ASSERT_TRUE(joined) << "the members never all joined";

    // The talker speaks; the listener hears every datagram.
    std::int16_t block[kVoiceBlockValues];
    std::memset(block, 0x21, sizeof block);
    for (int i = 0; i < kVoiceDatagrams; ++i) {
        std::uint8_t d[kVoiceDatagramBytes];
        buildVoice(d, static_cast<std::uint8_t>(i + 1), 702, block);
        sendTo(talker, server, kPort, d, sizeof d);
    }
    int heard = 0;
    waitUntil([&] { return (heard += drain(listener, 10).voice) >= kVoiceDatagrams; }, 10000, 1);
    EXPECT_EQ(heard, kVoiceDatagrams);

    // Whatever was on its way has arrived by now; then count.
    const Received atStranger = drain(stranger, 300);
    EXPECT_EQ(atStranger.bytes, 0u);
    int atLoggedAddress = drain(logged, 300).voice;
    for (int fd : forged)
        atLoggedAddress += drain(fd, 50).voice;
    EXPECT_EQ(atLoggedAddress, kVoiceDatagrams);  // once, not once per port

    EXPECT_EQ(voiceServer.stop(), 0);
    std::smatch counted;
    const std::string log = voiceServer.log();
    ASSERT_TRUE(std::regex_search(log, counted, std::regex("at exit: .*not logged in ([0-9]+)"))) << log;
    EXPECT_GT(std::stoull(counted[1]), 0u);
    for (int fd : forged)
        close(fd);
    for (int fd : {raw, listener, talker, logged, stranger})
        close(fd);
}

}  // namespace
}  // namespace tamovox
