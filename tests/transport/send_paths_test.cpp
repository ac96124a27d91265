// Presence rotation and pacing, the voice sequence and the transmit chase, without real time.
#include "client/core/shared_state.h"
#include "client/transport/send_paths.h"
#include "client/transport/transport_threads.h"
#include "client/transport/voice_link.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace tamovox {
namespace {

// What recordSend keeps of a datagram: its length, port, byte 9 as the variant letter and bytes 3
// and 4 as the account.
struct Sent {
    std::size_t length;
    int port;
    char variant;
    std::uint8_t account[2];
};
// Filled by the callbacks handed to presenceLoop and read back by the test.
std::vector<Sent> g_sent;
std::vector<int> g_sleeps;

void recordSend(const std::uint8_t* data, std::size_t length, int port)
{
    // Reads byte 9, so every recorded datagram must hold at least ten bytes; the shortest expected
    // here is 14.
    g_sent.push_back({length, port, static_cast<char>(data[9]), {data[3], data[4]}});
}

// Switches to channel 3 after the third datagram, back to channel 0 after the fifth; the login
// gives account 513 after the sixth.
void recordSleep(int ms)
{
    // Each change takes effect from the datagram after this sleep: the fourth and fifth go to
    // 30003, the seventh carries 513.
    g_sleeps.push_back(ms);
    if (g_sleeps.size() == 3)
        shared().channel.channelPort = 30003;
    if (g_sleeps.size() == 5)
        shared().channel.channelPort = 30000;
    if (g_sleeps.size() == 6)
        setAccountNumber(513);
}

TEST(Presence, RotatesNDVAndPacesByChannel)
{
    std::snprintf(shared().identity.machineId, sizeof shared().identity.machineId, "%s", "0123456789012345");
    shared().channel.channelPort = 30000;
    setAccountNumber(kGuestAccountNumber);
    PresenceRotation rotation;
    // Eight datagrams in all, so two and a half N, D, V rounds.
    presenceLoop(rotation, recordSend, recordSleep, 8);
    struct Want {
        std::size_t length;
        int port;
        char variant;
        int sleep;
        std::uint8_t account[2];  // low byte first
    };
    // Port 30000 sleeps 20 ms, 30003 sleeps 15; guest bytes F8 4C are 0x4CF8 = 19704, and 01 02
    // are 0x0201 = 513.
    const Want want[] = {{26, 30000, 'N', 20, {0xF8, 0x4C}}, {27, 30000, 'D', 20, {0xF8, 0x4C}}, {14, 30000, 'V', 20, {0xF8, 0x4C}},
                         {26, 30003, 'N', 15, {0xF8, 0x4C}}, {27, 30003, 'D', 15, {0xF8, 0x4C}}, {14, 30000, 'V', 20, {0xF8, 0x4C}},
                         {26, 30000, 'N', 20, {0x01, 0x02}}, {27, 30000, 'D', 20, {0x01, 0x02}}};
    ASSERT_EQ(g_sent.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_sent[i].length, want[i].length);
        EXPECT_EQ(g_sent[i].port, want[i].port);
        EXPECT_EQ(g_sent[i].variant, want[i].variant);
        EXPECT_EQ(g_sleeps[i], want[i].sleep);
        // Guest account until the lookup answers, then the new one from the next datagram on.
        EXPECT_EQ(g_sent[i].account[0], want[i].account[0]);
        EXPECT_EQ(g_sent[i].account[1], want[i].account[1]);
    }
    // Puts the guest account back so later tests in the binary start from it.
    setAccountNumber(kGuestAccountNumber);
}

TEST(VoiceSender, SequenceStartsAtOneAndWraps)
{
    VoiceSender sender;
    std::int16_t block[kVoiceBlockValues] = {};
    std::vector<int> sequences;
    // 257 datagrams reach one full wrap plus one: sequence byte 1 runs 1..255, then 0, then 1
    // again.
    for (int i = 0; i < 257; ++i) {
        // Each voice datagram is 1024 bytes, and bytes 3 and 4 carry account 513 low byte first.
        ASSERT_EQ(nextVoiceDatagram(sender, 513, block), 1024u);
        sequences.push_back(sender.datagram[1]);
    }
    EXPECT_EQ(sequences[0], 1);
    EXPECT_EQ(sequences[254], 255);
    EXPECT_EQ(sequences[255], 0);
    EXPECT_EQ(sequences[256], 1);
    EXPECT_EQ(sender.datagram[3], 0x01);
    EXPECT_EQ(sender.datagram[4], 0x02);
}

TEST(VoiceSender, ChaseStepsDownEveryThirdDatagram)
{
    TransmitChase chase;
    int position = 15;
    ActivityLamp lamps[kActivityLamps];
    for (auto& l : lamps)
        l = Lamp::Blue;
    auto shown = [&lamps] {
        std::array<Lamp, kActivityLamps> states{};
        for (int k = 0; k < kActivityLamps; ++k)
            states[k] = lamps[k];
        return states;
    };
    std::vector<int> lit;  // the green lamp after each datagram, -1 for no change
    // Only every third datagram moves the chase; 51 datagrams give 17 steps.
    for (int i = 1; i <= 51; ++i) {
        const auto before = shown();
        advanceTransmitChase(chase, position, lamps);
        int green = -1;
        for (int k = 0; k < kActivityLamps; ++k)
            if (lamps[k] == Lamp::Green)
                green = k;
        if (i % 3 != 0) {
            EXPECT_EQ(shown(), before) << "datagram " << i;
            continue;
        }
        lit.push_back(green);
        // On a step every lamp but the green one is dark red, even lamps still blue from the
        // start.
        for (int k = 0; k < kActivityLamps; ++k)
            if (k != green) {
                EXPECT_EQ(lamps[k], Lamp::DarkRed);
            }
    }
    // 15, 14, ..., 0, then 15 again on the 51st datagram.
    ASSERT_EQ(lit.size(), 17u);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(lit[k], 15 - k);
    EXPECT_EQ(lit[16], 15);
}

TEST(VoiceServerAddress, OnlyDottedIpv4Literals)
{
    struct Case {
        const char* text;
        bool ok;
    };
    // Only four dot-separated decimal parts of at most 255 with nothing before or after are
    // accepted; names, IPv6, three parts and trailing spaces all fail.
    const Case cases[] = {{"127.0.0.1", true}, {"10.1.2.3", true}, {"localhost", false}, {"::1", false},
                          {"1.2.3.4 ", false}, {"1.2.3", false}, {"", false}, {"256.1.1.1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        in_addr a{};
        EXPECT_EQ(parseVoiceServerAddress(c.text, a), c.ok);
    }
}

// Sockets that cannot be made: the set-up goes on, tries both hellos and shows yellow lamps, as
// after any hello; the failed sends show later. Every descriptor is taken so socket() fails.
TEST(SocketSetUp, GoesOnWhenNoSocketCanBeMade)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // A limit of 64 makes exhausting the descriptors quick.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    // Opens until open fails, so no free descriptor is left for socket() inside setupSockets.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(fd);
    const int result = setupSockets();
    // Descriptors and the limit are given back before checking, so the rest of the run can open
    // files again.
    for (int fd : held)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);

    // The set-up still returns 0 with both sockets at -1.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shared().sockets.voiceSocket, -1);
    EXPECT_EQ(shared().sockets.controlSocket, -1);
    EXPECT_EQ(shared().lamps.voiceLink, Lamp::Yellow);
    EXPECT_EQ(shared().lamps.supervisorLink, Lamp::Yellow);
}

}  // namespace
}  // namespace tamovox
