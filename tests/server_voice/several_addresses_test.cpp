// The real server bound to every address of a host that has two, its clients on another link: each
// client hears the server from the address it talks to, as a client or its NAT requires. The host
// and the link are network namespaces of the test's own (a veth pair), since loopback replies from
// whatever address it likes.
#include "voice_server_process.h"

#include "tests/support/netns.h"

#include "protocol/channels.h"
#include "protocol/datagrams.h"

#include <gtest/gtest.h>

#include <memory>

namespace tamovox {
namespace {

using namespace tamovox::testing;

constexpr int kArrivalMs = 10000;
const std::string kFirst = "10.26.0.1";   // the host's first address: what its route would pick
const std::string kSecond = "10.26.0.2";  // the one a client may be told to use

struct Heard {
    std::vector<std::uint8_t> data;
    std::string from;
    int port = 0;
};

// The next datagram of this type within timeoutMs, and whence it came.
Heard heardType(int fd, std::uint8_t type, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        Heard h;
        h.data.resize(2048);
        sockaddr_in source{};
        socklen_t length = sizeof source;
        const ssize_t n = recvfrom(fd, h.data.data(), h.data.size(), 0, reinterpret_cast<sockaddr*>(&source), &length);
        if (n <= 0 || h.data[0] != type)
            continue;
        h.data.resize(static_cast<std::size_t>(n));
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
        h.from = text;
        h.port = ntohs(source.sin_port);
        return h;
    }
    return {};
}

struct SeveralAddresses : ::testing::TestWithParam<int> {
    NetworkNamespace host{"host"};
    NetworkNamespace link{"link"};
    std::unique_ptr<VoiceServerProcess> server;
    struct Client {
        int fd = -1;
        std::string server;  // the address it was told
        std::uint16_t account = 0;
    } clients[2];

    void SetUp() override
    {
        if (!host.ok())
            GTEST_SKIP() << host.why();
        std::string why;
        ASSERT_TRUE(link.ok()) << link.why();
        ASSERT_TRUE(linkNamespaces(host, "eth0", link, "eth0", why)) << why;
        ASSERT_TRUE(host.ip({"addr", "add", kFirst + "/24", "dev", "eth0"})) << host.why();
        ASSERT_TRUE(host.ip({"addr", "add", kSecond + "/24", "dev", "eth0"})) << host.why();
        ASSERT_TRUE(link.ip({"addr", "add", "10.26.0.9/24", "dev", "eth0"})) << link.why();
        std::vector<std::string> threads;
        if (GetParam() > 0)
            threads = {"--threads", std::to_string(GetParam())};
        server = std::make_unique<VoiceServerProcess>("0.0.0.0", "open", false, threads, host.exec());
        ASSERT_TRUE(server->running()) << server->why();
        const std::string told[2] = {kFirst, kSecond};
        for (int k = 0; k < 2; ++k) {
            clients[k] = {link.socket(AF_INET, SOCK_DGRAM), told[k], static_cast<std::uint16_t>(301 + k)};
            sockaddr_in any = endpoint("10.26.0.9", 0);
            ASSERT_EQ(bind(clients[k].fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        }
    }
    void TearDown() override
    {
        for (const Client& c : clients)
            if (c.fd >= 0)
                close(c.fd);
        if (server) {
            EXPECT_EQ(server->stop(), 0);
        }
    }
    void presence(const Client& c)
    {
        std::uint8_t d[kPresenceBufferBytes];
        const std::size_t n = buildPresence(d, PresenceVariant::V, c.account, "", "0.7.9");
        sendTo(c.fd, c.server, kFirstChannelPort, d, n);
    }
};

TEST_P(SeveralAddresses, EveryClientHearsTheAddressItTalksTo)
{
    // Client 0 joins first, so client 1's join is news to it.
    presence(clients[0]);
    Heard notice;
    for (int round = 0; round < 50 && notice.data.empty(); ++round) {
        presence(clients[0]);
        presence(clients[1]);
        notice = heardType(clients[0].fd, kTypePeerState, 200);
    }
    ASSERT_FALSE(notice.data.empty()) << server->log();
    EXPECT_EQ(notice.from, kFirst);
    EXPECT_EQ(notice.port, kFirstChannelPort);

    // Voice from the client of the first address reaches the other from the second.
    std::uint8_t voice[kVoiceDatagramBytes];
    std::int16_t block[kVoiceBlockValues] = {1, 2, 3};
    buildVoice(voice, 1, clients[0].account, block);
    sendTo(clients[0].fd, kFirst, kFirstChannelPort, voice, sizeof voice);
    const Heard relayed = heardType(clients[1].fd, kTypeVoice, kArrivalMs);
    ASSERT_EQ(relayed.data.size(), kVoiceDatagramBytes);
    EXPECT_EQ(relayed.from, kSecond);
    EXPECT_EQ(relayed.port, kFirstChannelPort);

    // Control replies leave from the address the request reached.
    for (const Client& c : clients) {
        std::uint8_t request[kRequestBytes];
        buildListRequest(request);
        sendTo(c.fd, c.server, kFirstChannelPort + kControlPortOffset, request, sizeof request);
        const Heard reply = heardType(c.fd, kTypeList, kArrivalMs);
        ASSERT_FALSE(reply.data.empty()) << c.server;
        EXPECT_EQ(reply.from, c.server);
        EXPECT_EQ(reply.port, kFirstChannelPort + kControlPortOffset);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, SeveralAddresses, ::testing::Values(1, 2));

}  // namespace
}  // namespace tamovox
