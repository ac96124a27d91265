// Two relay states standing for two relay threads (one owns even channels, the other odd), their
// membership changes carried between them as the mailboxes do, after each step.
#include "relay_fixture.h"

#include <gtest/gtest.h>

namespace tamovox::voice {
namespace {

struct RelayThreads : ::testing::Test {
    RelayState threads[2];
    Outbox out;
    const Endpoint a{0x7F000101, 4000}, b{0x7F000102, 4000};
    const std::uint8_t list[3] = {0x4C, 0, 0};

    RelayThreads()
    {
        for (RelayState& t : threads) {
            t.admission = AdmissionMode::Login;
            t.sharesMembership = true;
            recordLogin(t.logins, a.ip, 513, 0);
            recordLogin(t.logins, b.ip, 514, 0);
        }
    }
    RelayState& ownerOf(int channel) { return threads[channel % 2]; }
    // Carries each thread's changes to the other until none are left (a leave told back).
    void carry()
    {
        for (int round = 0; round < 4; ++round)
            for (int k = 0; k < 2; ++k) {
                const auto changes = std::exchange(threads[k].changes, {});
                for (const MembershipChange& c : changes)
                    takeMembershipChange(threads[1 - k], k, c);
            }
    }
    void presence(Endpoint who, int channel, std::uint16_t account, std::int64_t at)
    {
        handleChannelDatagram(ownerOf(channel), channel, who, voice::presence(account), at, out);
        carry();
    }
    bool memberOn(Endpoint who, int channel)
    {
        const auto& members = ownerOf(channel).members;
        const auto it = members.find(who);
        return it != members.end() && it->second.channel == channel;
    }
    std::size_t repliesToListOn(int channel, Endpoint from, std::int64_t at)
    {
        out.clear();
        handleControlDatagram(ownerOf(channel), channel, from, list, at, out);
        return out.datagrams.size();
    }
};

TEST_F(RelayThreads, AMoveToAnotherThreadsChannelLeavesTheFirstAtOnce)
{
    presence(a, 2, 513, 10);
    presence(b, 2, 514, 10);
    ASSERT_TRUE(memberOn(a, 2));
    // a moves to channel 3, owned by the other thread: it is off channel 2 well before 2 s.
    presence(a, 3, 513, 100);
    EXPECT_TRUE(memberOn(a, 3));
    EXPECT_FALSE(memberOn(a, 2));
    EXPECT_EQ(threads[0].seats[2].size(), 1u);
    // b, still on 2, hears that a left.
    out.clear();
    flushNotices(threads[0], out);
    ASSERT_EQ(out.datagrams.size(), 1u);
    EXPECT_EQ(out.datagrams[0].to, b);
    EXPECT_EQ(out.payloads[out.datagrams[0].payload][0], kTypePeerState);
    // And back: off channel 3 again.
    presence(a, 4, 513, 200);
    EXPECT_TRUE(memberOn(a, 4));
    EXPECT_FALSE(memberOn(a, 3));
}

TEST_F(RelayThreads, AJoinToldLateDoesNotUndoAReturn)
{
    presence(a, 2, 513, 10);
    // a moves to channel 3 at 100 and comes back to 2 at 150, before thread 1's news arrives.
    handleChannelDatagram(threads[1], 3, a, voice::presence(513), 100, out);
    handleChannelDatagram(threads[0], 2, a, voice::presence(513), 150, out);
    carry();
    EXPECT_TRUE(memberOn(a, 2));
    // Channel 3 keeps it until it times out there, like any member gone silent.
    expireMembers(threads[1], 100 + kMemberTimeoutMs);
    carry();
    EXPECT_FALSE(memberOn(a, 3));
    EXPECT_TRUE(memberOn(a, 2));
}

TEST_F(RelayThreads, ControlPortsAnswerMembersOfTheOtherThreadOnly)
{
    presence(a, 2, 513, 10);
    const Endpoint aControl{a.ip, 5000};
    // The list of channel 5 (the other thread) is asked from a's address: answered, within the
    // address's budget there.
    EXPECT_EQ(repliesToListOn(5, aControl, 20), 1u);
    std::size_t replies = 0;
    for (std::uint16_t port = 1; port <= 500; ++port)
        replies += repliesToListOn(5, {a.ip, port}, 30);
    EXPECT_LE(replies, static_cast<std::size_t>(kRepliesBurst));
    // A status request there carries a's order.
    ASSERT_TRUE(setOrder(threads[1], 513, "ban"));
    const std::uint8_t status[] = {0x41, 1, 0};
    out.clear();
    handleControlDatagram(threads[1], 5, aControl, status, 5000, out);
    ASSERT_EQ(out.datagrams.size(), 1u);
    EXPECT_EQ(out.payloads[out.datagrams[0].payload][2], kStatusBanned);
    // Once a has left, nobody at its address is answered anywhere.
    expireMembers(threads[0], 10 + kMemberTimeoutMs);
    carry();
    EXPECT_TRUE(threads[1].elsewhere.empty());
    EXPECT_EQ(repliesToListOn(5, aControl, 6000), 0u);
    EXPECT_EQ(repliesToListOn(2, aControl, 6000), 0u);
}

}  // namespace
}  // namespace tamovox::voice
