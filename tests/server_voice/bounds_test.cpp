// Work per datagram and per tick stays bounded however many members a flood brings: the caps on
// members, notices coalesced per channel, and each tick's notice budget. Counts, never time
// (bench/voice/relay_tick_bench.cpp times the tick).
#include "relay_fixture.h"

namespace tamovox::voice {
namespace {

// A notice per destination per tick at most; the count of each kind.
struct Told {
    std::size_t joined = 0, left = 0;
};
Told countNotices(const Outbox& out)
{
    Told told;
    for (const OutDatagram& d : out.datagrams) {
        const std::uint8_t* p = out.payloads[d.payload].data();
        EXPECT_EQ(p[0], kTypePeerState);
        (p[1] == kPeerJoined ? told.joined : told.left) += 1;
    }
    return told;
}

TEST_F(RelayFixture, SixteenThousandMembersFromOneAddressStopAtSixteen)
{
    const Endpoint listener{0x7F000501, 4000};
    const std::uint32_t flooder = 0x7F000502;
    join(listener, 0, 1, 0);
    for (std::uint32_t port = 1; port <= 16000; ++port)
        join({flooder, static_cast<std::uint16_t>(port)}, 0, 2, 0);
    EXPECT_EQ(state.members.size(), 1u + kMaxMembersPerAddress);
    // Refused at the cap, or sooner at the address's rate limit: its ports share 32 buckets.
    EXPECT_EQ(state.counters.refused + state.counters.rateLimited, 16000u - kMaxMembersPerAddress);
    EXPECT_TRUE(out.datagrams.empty());  // presence itself sends nothing
    tick(20);
    EXPECT_EQ(countNotices(out).joined, kMaxMembersPerAddress);  // everyone but the last to join, once
    // The flood stops; the listener stays. One notice, not one per member that left.
    join(listener, 0, 1, 1900);
    out.clear();
    tick(2100);
    EXPECT_EQ(state.members.size(), 1u);
    const Told told = countNotices(out);
    EXPECT_EQ(told.left, 1u);
    EXPECT_EQ(out.datagrams.size(), 1u);
}

TEST_F(RelayFixture, FullChannelsTellTheirNewsWithinTheTickBudget)
{
    // Every channel filled to its cap from addresses of their own, and more knocking.
    std::uint32_t ip = 0x0A000000;
    for (int channel = 0; channel < kChannels; ++channel)
        for (std::size_t i = 0; i < kMaxMembersPerChannel + 10; ++i)
            join({++ip, 1}, channel, static_cast<std::uint16_t>(channel), 0);
    EXPECT_EQ(state.members.size(), kChannels * kMaxMembersPerChannel);
    EXPECT_EQ(state.counters.refused, kChannels * 10u);

    // The news goes out a few channels a tick; each channel's members hear it once.
    std::size_t told = 0;
    int ticks = 0;
    for (; ticks < 20; ++ticks) {
        out.clear();
        flushNotices(state, out);
        EXPECT_LE(out.datagrams.size(), kMaxNoticesPerTick);
        told += out.datagrams.size();
        if (out.datagrams.empty())
            break;
    }
    EXPECT_EQ(told, kChannels * (kMaxMembersPerChannel - 1));
    EXPECT_LE(ticks, 1 + static_cast<int>(kChannels * kMaxMembersPerChannel / kMaxNoticesPerTick));

    // Everyone but the first of each channel falls silent and leaves in one tick: one notice a
    // channel, where one per leaver per member would be millions.
    for (int channel = 0; channel < kChannels; ++channel)
        join(state.seats[channel][0].who, channel, static_cast<std::uint16_t>(channel), 1900);
    out.clear();
    tick(2100);
    EXPECT_EQ(state.members.size(), static_cast<std::size_t>(kChannels));
    EXPECT_EQ(countNotices(out).left, static_cast<std::size_t>(kChannels));
}

TEST_F(RelayFixture, AMoveIntoAFullChannelIsRefusedAndTheMemberStays)
{
    std::uint32_t ip = 0x0B000000;
    for (std::size_t i = 0; i < kMaxMembersPerChannel; ++i)
        join({++ip, 1}, 7, 1, 0);
    join(a, 6, 9, 0);
    join(a, 7, 9, 10);
    EXPECT_EQ(state.members.at(a).channel, 6);
    EXPECT_EQ(state.counters.refused, 1u);
    // Seats stay consistent through leaves in any order: every member sits where it says.
    for (std::size_t i = 0; i < kMaxMembersPerChannel; i += 3)
        join({0x0B000001 + static_cast<std::uint32_t>(i), 1}, 7, 1, 1900);
    tick(2100);
    for (int channel = 0; channel < kChannels; ++channel)
        for (std::size_t k = 0; k < state.seats[channel].size(); ++k)
            EXPECT_EQ(state.members.at(state.seats[channel][k].who).seat, k);
    EXPECT_EQ(state.seats[7].size(), (kMaxMembersPerChannel + 2) / 3);
}

}  // namespace
}  // namespace tamovox::voice
