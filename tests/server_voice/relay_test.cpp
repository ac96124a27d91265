// The voice server's protocol logic driven directly: membership, relay, floor, replies, limits.
#include "relay_fixture.h"

namespace tamovox::voice {
namespace {

TEST_F(RelayFixture, VoiceGoesToTheOtherMembersRewritten)
{
    join(a, 4, 513, 0);
    join(b, 4, 514, 0);
    join(c, 4, 515, 0);
    join({0x7F000104, 1}, 5, 516, 0);  // another channel hears nothing
    out.clear();
    handleChannelDatagram(state, 4, a, voice(513, 0x11), 10, out);
    EXPECT_EQ(sentTo(kTypeVoice), (std::vector<Endpoint>{b, c}));
    const std::uint8_t* d = firstOf(kTypeVoice);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(out.datagrams[0].length, 1024);
    EXPECT_EQ(d[1], 1);  // the talker's own stream starts at 1
    EXPECT_EQ(d[3] | (d[4] << 8), 513);
    EXPECT_EQ(d[7], kContentSamples);
    EXPECT_EQ(d[24], 0x11);
    out.clear();
    handleChannelDatagram(state, 4, a, voice(513, 0), 40, out);  // all zeros: short silence
    ASSERT_EQ(out.datagrams.size(), 2u);
    EXPECT_EQ(out.datagrams[0].length, kVoiceHeaderBytes);
    EXPECT_EQ(firstOf(kTypeVoice)[1], 2);
    EXPECT_EQ(firstOf(kTypeVoice)[7], kContentSilence);
}

TEST_F(RelayFixture, EachMemberIsSentFromTheAddressItTalksTo)
{
    constexpr LocalAddress first = 0x0A1A0001, second = 0x0A1A0002;
    handleChannelDatagram(state, 4, a, presence(513), 0, out, first);
    handleChannelDatagram(state, 4, b, presence(514), 0, out, second);
    handleChannelDatagram(state, 4, c, presence(515), 0, out, second);
    const auto fromFor = [&](Endpoint who) {
        for (const OutDatagram& d : out.datagrams)
            if (d.to == who)
                return d.from;
        return LocalAddress{1};  // none sent
    };
    out.clear();
    handleChannelDatagram(state, 4, c, voice(515, 1), 10, out);
    EXPECT_EQ(fromFor(a), first);
    EXPECT_EQ(fromFor(b), second);
    // a turns to the second address; b leaves, so c takes its seat, a's place kept whole.
    handleChannelDatagram(state, 4, a, presence(513), 1500, out, second);
    handleChannelDatagram(state, 4, c, presence(515), 1500, out, second);
    expireMembers(state, 2100);
    out.clear();
    handleChannelDatagram(state, 4, c, voice(515, 1), 2110, out);
    EXPECT_EQ(fromFor(a), second);
    // A reply leaves from where its request arrived.
    const std::uint8_t list[] = {kTypeList, 0, 0};
    out.clear();
    handleControlDatagram(state, 4, {a.ip, 5000}, list, 2120, out, first);
    EXPECT_EQ(fromFor({a.ip, 5000}), first);
}

TEST_F(RelayFixture, FloorIsHeldUntil250MsOfSilence)
{
    join(a, 0, 1, 0);
    join(b, 0, 2, 0);
    join(c, 0, 3, 0);
    struct Step {
        Endpoint talker;
        std::int64_t at;
        bool relayed;
    };
    const Step steps[] = {{a, 100, true}, {b, 110, false}, {a, 131, true}, {b, 380, false},
                          {b, 381, true}, {a, 400, false}, {b, 420, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        out.clear();
        handleChannelDatagram(state, 0, s.talker, voice(7, 1), s.at, out);
        EXPECT_EQ(!sentTo(kTypeVoice).empty(), s.relayed);
    }
    EXPECT_EQ(state.counters.floorBusy, 3u);
}

TEST_F(RelayFixture, MembershipJoinsMovesAndExpiresWithPeerNotices)
{
    // Notices wait for the tick and tell each member a channel's latest news once.
    struct Step {
        std::int64_t at;
        Endpoint who;  // sends presence; {} for a tick with no presence
        int channel;
        std::vector<Endpoint> joinedTold, leftTold;  // whom the tick's notices reach
    };
    const Step steps[] = {
        {0, a, 2, {}, {}},            // alone: nobody to tell
        {10, b, 2, {a}, {}},          // a hears that b joined
        {20, c, 3, {}, {}},
        {500, b, 3, {c}, {a}},        // b moves: a hears it left, c that it joined
        {1900, c, 3, {}, {}},         // c keeps its presence up, a and b fall silent
        {2100, {}, 0, {}, {}},        // a expires: nobody left on channel 2 to tell
        {2600, {}, 0, {}, {c}},       // b expires: c is told
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        if (s.who.ip)
            join(s.who, s.channel, static_cast<std::uint16_t>(s.who.ip & 0xFF), s.at);
        EXPECT_TRUE(out.datagrams.empty());  // presence itself sends nothing
        expireMembers(state, s.at);
        flushNotices(state, out);
        std::vector<Endpoint> joined, left;
        for (const OutDatagram& d : out.datagrams) {
            const std::uint8_t* p = out.payloads[d.payload].data();
            ASSERT_EQ(p[0], kTypePeerState);
            (p[1] == kPeerJoined ? joined : left).push_back(d.to);
        }
        EXPECT_EQ(joined, s.joinedTold);
        EXPECT_EQ(left, s.leftTold);
        out.clear();
    }
    EXPECT_EQ(state.members.size(), 1u);
    EXPECT_EQ(state.members.count(c), 1u);
    EXPECT_TRUE(state.seats[2].empty());
}

TEST_F(RelayFixture, ControlRepliesOnlyToMembersIps)
{
    join(a, 4, 513, 0);
    join(b, 4, 19704, 0);
    const Endpoint aControl{a.ip, 5000};  // the control socket: same IP, other port
    const std::uint8_t list[] = {0x4C, 0, 0};
    const std::uint8_t status[] = {0x41, 1, 0};
    out.clear();
    handleControlDatagram(state, 4, aControl, list, 10, out);
    ASSERT_EQ(out.datagrams.size(), 1u);
    EXPECT_EQ(out.datagrams[0].kind, PortKind::Control);
    EXPECT_EQ(out.datagrams[0].to, aControl);
    const std::uint8_t* reply = out.payloads[out.datagrams[0].payload].data();
    EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + out.datagrams[0].length),
              (std::vector<std::uint8_t>{0x4C, 4, 2, 0x01, 0x02, 0xF8, 0x4C}));
    struct Case {
        const char* order;
        std::uint8_t code;
    };
    const Case cases[] = {{"update", 220}, {"ban", 230}, {"close", 240}, {"clear", 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        ASSERT_TRUE(setOrder(state, 513, c.order));
        out.clear();
        handleControlDatagram(state, 4, aControl, status, 20, out);
        ASSERT_EQ(out.datagrams.size(), 1u);
        EXPECT_EQ(out.payloads[out.datagrams[0].payload][2], c.code);
    }
    EXPECT_FALSE(setOrder(state, 513, "explode"));
    // A forged or foreign source gets nothing.
    out.clear();
    handleControlDatagram(state, 4, {0x0A000001, 5000}, list, 30, out);
    EXPECT_TRUE(out.datagrams.empty());
    EXPECT_EQ(state.counters.notMember, 1u);
    // However many ports ask in the name of a's address, it gets at most the reply burst.
    out.clear();
    for (std::uint16_t port = 1; port <= 1000; ++port)
        handleControlDatagram(state, 4, {a.ip, port}, list, 40, out);
    EXPECT_LE(out.datagrams.size(), static_cast<std::size_t>(kRepliesBurst));
    EXPECT_GE(state.counters.repliesDropped + state.counters.rateLimited, 1000u - static_cast<std::uint64_t>(kRepliesBurst));
}

TEST_F(RelayFixture, BadInputIsCountedAndRateLimited)
{
    join(a, 0, 1, 0);
    join(b, 0, 2, 0);
    out.clear();
    const std::vector<std::uint8_t> junk[] = {{}, {0x41}, std::vector<std::uint8_t>(1023, 0x41), {0x52, 0x2E, 0, 1}};
    for (const auto& j : junk)
        handleChannelDatagram(state, 0, a, j, 1, out);
    handleChannelDatagram(state, 0, c, voice(3, 1), 1, out);  // not a member
    EXPECT_EQ(state.counters.malformed, 4u);
    EXPECT_EQ(state.counters.notMember, 1u);
    EXPECT_TRUE(out.datagrams.empty());
    // A source sending far faster than any client is cut at the bucket.
    const Endpoint flood{0x7F000199, 9};
    for (int i = 0; i < 1000; ++i)
        handleChannelDatagram(state, 0, flood, presence(9), 2, out);
    EXPECT_EQ(state.counters.rateLimited, 1000u - static_cast<std::uint64_t>(state.sources.settings().burst));
    EXPECT_EQ(state.seats[0].size(), 3u);
}

TEST_F(RelayFixture, ATalkerIsRelayedAtMostFortyTimesASecond)
{
    join(a, 3, 1, 0);
    join(b, 3, 2, 0);
    // After some silence, voice every periodMs for a second; what of it goes out.
    struct Case {
        const char* label;
        std::int64_t silenceMs;
        Endpoint talker;
        std::int64_t periodMs;
        double relayed;
    };
    const Case cases[] = {
        {"a client at the voice rate (32 a second)", 100, a, 31, 33},
        {"a talker at 199 a second: the burst of 20, then 40 a second", 2000, b, 5, 20 + 40},
        {"the budget is the floor's: the next holder finds what 260 ms refilled", 260, a, 5, 10.4 + 40},
    };
    std::int64_t now = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        now += c.silenceMs;
        std::uint64_t relayed = 0;
        for (const std::int64_t end = now + 1000; now < end; now += c.periodMs) {
            out.clear();
            handleChannelDatagram(state, 3, c.talker, voice(1, 9), now, out);
            relayed += out.datagrams.size();
            if (now % 100 < c.periodMs) {
                join(a, 3, 1, now);
                join(b, 3, 2, now);
            }
        }
        EXPECT_NEAR(static_cast<double>(relayed), c.relayed, 1.0);
    }
    EXPECT_EQ(state.counters.floorBusy, 0u);
    EXPECT_EQ(state.counters.rateLimited, 0u);
    EXPECT_GT(state.counters.overTalkerRate, 2u * (199 - 60));
}

TEST_F(RelayFixture, EachDatagramStartsAtAnotherSeat)
{
    // A full send queue drops the end of a run: the end must not be the same seats each time.
    std::vector<Endpoint> listeners;
    for (std::uint32_t i = 1; i <= 5; ++i) {
        listeners.push_back({0x7F000700 + i, 4000});
        join(listeners.back(), 8, static_cast<std::uint16_t>(i), 0);
    }
    join(a, 8, 99, 0);
    std::vector<Endpoint> firsts;
    for (std::int64_t at = 10; at < 10 + 6 * 31; at += 31) {
        out.clear();
        handleChannelDatagram(state, 8, a, voice(99, 1), at, out);
        ASSERT_EQ(out.datagrams.size(), listeners.size());
        firsts.push_back(out.datagrams.front().to);
    }
    std::sort(firsts.begin(), firsts.end(), [](Endpoint x, Endpoint y) { return x.ip < y.ip; });
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    EXPECT_EQ(firsts, listeners) << "each listener leads a run in turn";
}

}  // namespace
}  // namespace tamovox::voice
