// Admission by login and the per-destination budget, driven through the relay logic over
// injected time: what a forged or foreign source can make the server send.
#include "relay_fixture.h"

namespace tamovox::voice {
namespace {

struct Admission : RelayFixture {
    Admission()
    {
        state.admission = AdmissionMode::Login;
        state.logins.ttlMs = 10000;
    }
};

TEST_F(Admission, OnlyLoggedInAccountsFromTheirOwnAddress)
{
    enum class Act { Login, Presence, Voice, List, Tick };
    struct Step {
        std::int64_t at;
        Act act;
        Endpoint from;
        std::uint16_t account;  // Login, Presence, Voice
        std::size_t sent;       // datagrams the step queues
        std::size_t members;    // members after it
        bool dropped;           // counted as not logged in
        const char* why;
    };
    const Endpoint aControl{a.ip, 5000};
    const Endpoint stranger{0x0A000001, 4000};
    const Step steps[] = {
        {0, Act::Presence, a, 513, 0, 0, true, "no login yet"},
        {0, Act::Login, a, 513, 0, 0, false, "the web server reports a's lookup"},
        {10, Act::Presence, a, 19704, 0, 0, true, "the guest number is not what logged in"},
        {20, Act::Presence, a, 513, 0, 1, false, "a is a member"},
        {30, Act::Login, b, 514, 0, 1, false, ""},
        {40, Act::Presence, b, 513, 0, 1, true, "b cannot take a's account"},
        {50, Act::Presence, b, 514, 0, 2, false, "b joins"},
        {60, Act::Tick, {}, 0, 1, 2, false, "a is told"},
        {70, Act::Voice, b, 513, 0, 2, true, "voice under a's account from b's address"},
        {80, Act::Voice, b, 514, 1, 2, false, "b's own voice reaches a"},
        {90, Act::List, aControl, 0, 1, 2, false, "a's control socket is answered"},
        {100, Act::List, stranger, 0, 0, 2, false, "a stranger is not"},
        {110, Act::Presence, stranger, 513, 0, 2, true, "a forged source with a's account"},
        {9000, Act::Presence, b, 514, 0, 2, false, "b keeps its presence up"},
        {10000, Act::Presence, a, 513, 0, 2, true, "a's login is 10 s old"},
        {10010, Act::List, aControl, 0, 0, 2, true, "nor is its control socket answered"},
        {10020, Act::Login, a, 513, 0, 2, false, "a looks up again"},
        {10030, Act::Presence, a, 513, 0, 2, false, "and is taken again"},
        {11100, Act::Tick, {}, 0, 1, 1, false, "b, silent since 9000, leaves: a is told"},
    };
    std::uint64_t dropped = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.at) + " " + s.why);
        const std::uint8_t list[] = {0x4C, 0, 0};
        out.clear();
        switch (s.act) {
        case Act::Login: recordLogin(state.logins, s.from.ip, s.account, s.at); break;
        case Act::Presence: join(s.from, 4, s.account, s.at); break;
        case Act::Voice: handleChannelDatagram(state, 4, s.from, voice(s.account, 7), s.at, out); break;
        case Act::List: handleControlDatagram(state, 4, s.from, list, s.at, out); break;
        case Act::Tick: tick(s.at); break;
        }
        dropped += s.dropped;
        EXPECT_EQ(out.datagrams.size(), s.sent);
        EXPECT_EQ(state.members.size(), s.members);
        EXPECT_EQ(state.counters.notLoggedIn, dropped);
    }
}

TEST_F(Admission, AnAddressGetsEachDatagramOnceWhateverItsPorts)
{
    // A listener, a talker, and a logged-in address whose account 600 someone repeats from 16
    // ports (forged: the server cannot tell), the cap, then one more.
    const Endpoint listener{0x7F000202, 4000}, talker{0x7F000203, 4000};
    const std::uint32_t victim = 0x7F000201;
    recordLogin(state.logins, victim, 600, 0);
    recordLogin(state.logins, listener.ip, 601, 0);
    recordLogin(state.logins, talker.ip, 602, 0);
    join(listener, 1, 601, 0);
    for (std::uint16_t port = 1; port <= 17; ++port)
        join({victim, port}, 1, 600, 0);
    join(talker, 1, 602, 0);
    EXPECT_EQ(state.counters.refused, 1u);
    tick(10);
    std::size_t noticesToVictim = 0;
    for (const Endpoint& to : sentTo(kTypePeerState))
        noticesToVictim += to.ip == victim;
    EXPECT_EQ(noticesToVictim, 1u);

    out.clear();
    handleChannelDatagram(state, 1, talker, voice(602, 3), 20, out);
    EXPECT_EQ(sentTo(kTypeVoice), (std::vector<Endpoint>{{victim, 1}, listener}));
    // The first port falls silent: the next one there takes its turn, still once.
    for (std::uint16_t port = 2; port <= 16; ++port)
        join({victim, port}, 1, 600, 1500);
    join(listener, 1, 601, 1500);
    join(talker, 1, 602, 1500);
    tick(2100);
    out.clear();
    handleChannelDatagram(state, 1, talker, voice(602, 3), 2110, out);
    EXPECT_EQ(sentTo(kTypeVoice), (std::vector<Endpoint>{{victim, 2}, listener}));

    // Open admission relays to every port, as on a closed network.
    state = RelayState{};
    state.admission = AdmissionMode::Open;
    join(listener, 1, 601, 3000);
    for (std::uint16_t port = 1; port <= 16; ++port)
        join({victim, port}, 1, 600, 3000);
    join(talker, 1, 602, 3000);
    out.clear();
    handleChannelDatagram(state, 1, talker, voice(602, 3), 3010, out);
    EXPECT_EQ(sentTo(kTypeVoice).size(), 1u + 16u);
}

TEST(LoginTable, BoundedWithTheOldestForgottenFirst)
{
    LoginTable table;
    table.ttlMs = 1000000;
    for (std::uint32_t i = 0; i < kMaxLogins; ++i)
        recordLogin(table, 0x0A000000 + i, 1, i);
    recordLogin(table, 0x0B000000, 1, kMaxLogins);  // full: the oldest eighth goes
    EXPECT_LE(table.loggedInMs.size(), kMaxLogins);
    EXPECT_FALSE(isLoggedIn(table, 0x0A000000, 1, kMaxLogins));
    EXPECT_TRUE(isLoggedIn(table, 0x0A000000 + kMaxLogins - 1, 1, kMaxLogins));
    EXPECT_TRUE(isLoggedIn(table, 0x0B000000, 1, kMaxLogins));
    EXPECT_FALSE(isLoggedIn(table, 0x0B000000, 2, kMaxLogins));  // another account at that address
    forgetExpiredLogins(table, kMaxLogins + 999999);  // only the last report is younger than the ttl
    EXPECT_EQ(table.loggedInMs.size(), 1u);
}

}  // namespace
}  // namespace tamovox::voice
