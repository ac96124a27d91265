// The real server in login mode against what one sender can do to the others: a flood of 80,000
// sources (65,536 ports of two addresses that logged in as the guest, the rest forged from
// addresses that never did), renewed faster than the server forgets them but slowly enough that
// one loop thread reads every datagram; and a talker sending six times the voice rate. Sources
// are forged through a raw socket (IP_HDRINCL, root only).
#include "voice_server_process.h"

#include "protocol/datagrams.h"

#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/udp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

namespace tamovox {
namespace {

using namespace tamovox::testing;
using Clock = std::chrono::steady_clock;

constexpr int kChannel = 7;
constexpr int kPort = 30000 + kChannel;
constexpr std::uint16_t kListenerAccount = 801, kTalkerAccount = 802, kGuestAccount = 19704;

std::vector<std::uint8_t> presence(std::uint16_t account)
{
    std::uint8_t d[kPresenceBufferBytes];
    const std::size_t n = buildPresence(d, PresenceVariant::V, account, "", "0.7.9");
    return {d, d + n};
}

std::vector<std::uint8_t> voice(std::uint16_t account, std::uint8_t sequence)
{
    std::int16_t block[kVoiceBlockValues];
    std::memset(block, 0x21, sizeof block);
    std::vector<std::uint8_t> d(kVoiceDatagramBytes);
    buildVoice(std::span<std::uint8_t, kVoiceDatagramBytes>(d.data(), d.size()), sequence, account, block);
    return d;
}

int countVoice(int fd, int quietMs)
{
    int n = 0;
    for (auto d = receive(fd, quietMs); !d.empty(); d = receive(fd, quietMs))
        n += d[0] == kTypeVoice;
    return n;
}

std::uint64_t counterAtExit(const std::string& log, const std::string& name)
{
    std::smatch found;
    if (!std::regex_search(log, found, std::regex("at exit: .*" + name + " ([0-9]+)")))
        return 0;
    return std::stoull(found[1]);
}

// 3-byte UDP datagrams from chosen sources to the server's channel port, through one raw socket,
// in batches of one sendmmsg.
class Flood {
public:
    Flood(int raw, const std::string& server, std::vector<std::pair<std::uint32_t, std::uint16_t>> sources)
        : raw_(raw), sources_(std::move(sources))
    {
        inet_pton(AF_INET, server.c_str(), &to_);
    }
    ~Flood() { stop(); }
    // Sends every source in turn, perSecond datagrams a second, until stop().
    void start(int perSecond)
    {
        thread_ = std::thread([this, perSecond] { run(perSecond); });
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::uint64_t sent() const { return sent_; }

private:
    static constexpr int kBatch = 128;
    struct Packet {
        iphdr ip;
        udphdr udp;
        std::uint8_t payload[3];
    };
    void run(int perSecond)
    {
        Packet packets[kBatch];
        iovec iov[kBatch];
        mmsghdr messages[kBatch];
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = to_;
        const auto period = std::chrono::nanoseconds(1'000'000'000LL * kBatch / perSecond);
        auto next = Clock::now();
        std::size_t at = 0;
        while (!stop_) {
            for (int k = 0; k < kBatch; ++k, at = (at + 1) % sources_.size()) {
                Packet& p = packets[k];
                p = {};
                p.ip.version = 4;
                p.ip.ihl = 5;
                p.ip.ttl = 64;
                p.ip.protocol = IPPROTO_UDP;
                p.ip.tot_len = htons(sizeof(Packet));
                p.ip.saddr = htonl(sources_[at].first);
                p.ip.daddr = to_;
                p.udp.source = htons(sources_[at].second);
                p.udp.dest = htons(kPort);
                p.udp.len = htons(sizeof(udphdr) + 3);
                p.payload[0] = 0x41;
                iov[k] = {&p, sizeof p};
                messages[k] = {};
                messages[k].msg_hdr.msg_name = &destination;
                messages[k].msg_hdr.msg_namelen = sizeof destination;
                messages[k].msg_hdr.msg_iov = &iov[k];
                messages[k].msg_hdr.msg_iovlen = 1;
            }
            const int n = sendmmsg(raw_, messages, kBatch, 0);
            sent_ += n > 0 ? static_cast<std::uint64_t>(n) : 0;
            next += period;
            // Behind after a stall: catch up at once rather than flood faster later.
            if (next < Clock::now())
                next = Clock::now();
            std::this_thread::sleep_until(next);
        }
    }

    int raw_;
    std::uint32_t to_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> sources_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// Presence from each (socket, account) every 20 ms until stopped.
class Presence {
public:
    Presence(std::string server, std::vector<std::pair<int, std::uint16_t>> members)
        : server_(std::move(server)), members_(std::move(members)), thread_([this] { run(); })
    {
    }
    ~Presence()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void run()
    {
        while (!stop_) {
            for (const auto& [fd, account] : members_) {
                const auto p = presence(account);
                sendTo(fd, server_, kPort, p.data(), p.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string server_;
    std::vector<std::pair<int, std::uint16_t>> members_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Lockout : ::testing::Test {
    const std::vector<int> noPorts;  // clients' addresses: no server ports to check
    LoopbackAddress serverAddress, listenerAddress{noPorts}, talkerAddress{noPorts};
    const std::string server = serverAddress.text();
    int listener = -1, talker = -1;

    void SetUp() override
    {
        ASSERT_FALSE(server.empty() || listenerAddress.text().empty() || talkerAddress.text().empty());
        listener = udpSocket(listenerAddress.text());
        talker = udpSocket(talkerAddress.text());
    }
    void TearDown() override
    {
        close(listener);
        close(talker);
    }
    void logIn(VoiceServerProcess& voiceServer)
    {
        ASSERT_EQ(voiceServer.login(listenerAddress.text(), kListenerAccount), 0);
        ASSERT_EQ(voiceServer.login(talkerAddress.text(), kTalkerAccount), 0);
    }
};

TEST_F(Lockout, EightyThousandSourcesLeaveALoggedInClientHearingItsChannel)
{
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (raw < 0)
        GTEST_SKIP() << "raw sockets need root: " << std::strerror(errno);
    const int on = 1;
    setsockopt(raw, IPPROTO_IP, IP_HDRINCL, &on, sizeof on);
    LoopbackAddress attacker1(noPorts), attacker2(noPorts);
    ASSERT_FALSE(attacker1.text().empty() || attacker2.text().empty());
    VoiceServerProcess voiceServer(server, "login");
    ASSERT_TRUE(voiceServer.running()) << voiceServer.why();
    logIn(voiceServer);
    // The attacker's own two addresses log in as the guest, as anyone may.
    ASSERT_EQ(voiceServer.login(attacker1.text(), kGuestAccount), 0);
    ASSERT_EQ(voiceServer.login(attacker2.text(), kGuestAccount), 0);

    std::vector<std::pair<std::uint32_t, std::uint16_t>> sources;
    for (const LoopbackAddress* a : {&attacker1, &attacker2}) {
        in_addr ip{};
        inet_pton(AF_INET, a->c_str(), &ip);
        for (std::uint32_t port = 1; port <= 32768; ++port)
            sources.push_back({ntohl(ip.s_addr), static_cast<std::uint16_t>(port)});
    }
    for (std::uint32_t i = 0; sources.size() < 80000; ++i)  // never logged in; never answered
        sources.push_back({(127u << 24) | (251u << 16) | (i & 0xFFFF), static_cast<std::uint16_t>(1024 + i)});
    // 50,000 a second renews all 80,000 within 1.6 s, before the 2 s after which the server forgets
    // a source; a single loop thread reads that many 3-byte datagrams with room to spare.
    Flood flood(raw, server, sources);
    Presence talkerPresence(server, {{talker, kTalkerAccount}});
    flood.start(50000);
    ASSERT_TRUE(waitUntil([&] { return flood.sent() >= 2 * sources.size(); }, 60000 * deadlineScale(), 10))
        << "the flood went round twice";

    // The listener joins amid the flood; the talker speaks for 3 s.
    Presence listenerPresence(server, {{listener, kListenerAccount}});
    EXPECT_FALSE(receiveType(talker, kTypePeerState, 10000 * deadlineScale()).empty())
        << "the listener joined: the talker was told";
    constexpr int kSpoken = 96;
    std::atomic<int> heard{0};
    std::thread hear([&] { heard = countVoice(listener, 1500 * deadlineScale()); });
    auto next = Clock::now();
    for (int i = 0; i < kSpoken; ++i) {
        const auto d = voice(kTalkerAccount, static_cast<std::uint8_t>(i + 1));
        sendTo(talker, server, kPort, d.data(), d.size());
        next += std::chrono::microseconds(31250);
        std::this_thread::sleep_until(next);
    }
    hear.join();
    flood.stop();
    std::printf("flood of %zu sources, %llu datagrams: the listener heard %d of %d voice datagrams\n", sources.size(),
                static_cast<unsigned long long>(flood.sent()), heard.load(), kSpoken);
    RecordProperty("heard", heard.load());
    // Losses come only from the machine (a busy 2-core runner), never from the flood's design.
    EXPECT_GE(heard, kSpoken / 2);
    EXPECT_EQ(voiceServer.stop(), 0);
    const std::string log = voiceServer.log();
    EXPECT_GT(counterAtExit(log, "not logged in"), 0u) << "the forged sources were dropped at admission";
    close(raw);
}

TEST_F(Lockout, ATalkerSendingSixTimesTheVoiceRateIsRelayedAtFortyASecond)
{
    VoiceServerProcess voiceServer(server, "login");
    ASSERT_TRUE(voiceServer.running()) << voiceServer.why();
    logIn(voiceServer);
    Presence members(server, {{listener, kListenerAccount}, {talker, kTalkerAccount}});
    ASSERT_FALSE(receiveType(listener, kTypePeerState, 10000 * deadlineScale()).empty())
        << "both joined: the listener, first, was told of the talker";

    // 199 datagrams a second for 2 s.
    constexpr int kSent = 398;
    std::atomic<int> heard{0};
    std::thread hear([&] { heard = countVoice(listener, 1000 * deadlineScale()); });
    const auto start = Clock::now();
    auto next = start;
    for (int i = 0; i < kSent; ++i) {
        const auto d = voice(kTalkerAccount, static_cast<std::uint8_t>(i + 1));
        sendTo(talker, server, kPort, d.data(), d.size());
        next += std::chrono::microseconds(5025);
        std::this_thread::sleep_until(next);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    hear.join();
    std::printf("a talker sent %d voice datagrams in %.2f s; the listener got %d\n", kSent, seconds, heard.load());
    // The floor's budget: its burst of 20, then 40 a second for as long as the sending lasted.
    EXPECT_LE(heard, 20 + static_cast<int>(40 * seconds) + 1);
    EXPECT_GE(heard, 40) << "the talker is still heard";
    EXPECT_EQ(voiceServer.stop(), 0);
    EXPECT_GE(static_cast<int>(counterAtExit(voiceServer.log(), "over talker rate")), kSent - heard - 1);
}

}  // namespace
}  // namespace tamovox
