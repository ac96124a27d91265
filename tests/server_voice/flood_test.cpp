// What a flood of sources can make the relay logic keep, and whether a newcomer still gets in:
// admission before any state, rate limits per address with a cap on ports, a full table that
// forgets its oldest address, and hashes whose bucket chains senders cannot choose. Counts and
// chain lengths, never time (bench/voice/hash_flood_bench.cpp times the lookups).
#include "relay_fixture.h"

#include "protocol/seeded_hash.h"

#include <random>

namespace tamovox::voice {
namespace {

TEST(SourceRateLimits, PortsShareTheirAddressAndTheOldestAddressGoes)
{
    SourceRateLimits limits({.perSecond = 10, .burst = 3, .portsPerAddress = 2, .capacity = 3});
    enum Expect { Pass, Limited };
    struct Step {
        std::int64_t at;
        std::uint32_t ip;
        std::uint16_t port;
        Expect expect;
        std::size_t addresses;  // kept after the step
        const char* why;
    };
    const Step steps[] = {
        {0, 1, 1, Pass, 1, ""},
        {0, 1, 1, Pass, 1, ""},
        {0, 1, 1, Pass, 1, "the burst of 3"},
        {0, 1, 1, Limited, 1, "over it"},
        {0, 1, 2, Pass, 1, "a second port has its own bucket"},
        {0, 1, 3, Limited, 1, "a third takes the place of port 1 and its empty bucket"},
        {100, 1, 3, Pass, 1, "which refills at 10 a second"},
        {100, 2, 1, Pass, 2, ""},
        {100, 3, 1, Pass, 3, "the table is full"},
        {110, 1, 3, Limited, 3, "address 1 is heard again: now the newest"},
        {120, 4, 1, Pass, 3, "a newcomer is taken: address 2, the oldest, goes"},
        {130, 2, 1, Pass, 3, "and comes back with a full bucket, address 3 going"},
        {130, 1, 3, Limited, 3, "address 1 kept its state all along"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.at) + " " + std::to_string(s.ip) + ":" + std::to_string(s.port) + " " + s.why);
        EXPECT_EQ(limits.spend(s.ip, s.port, s.at), s.expect == Pass);
        EXPECT_EQ(limits.addresses(), s.addresses);
    }
    limits.forgetIdle(2125, 2000);  // address 4 was heard at 120, 2 and 1 at 130
    EXPECT_EQ(limits.addresses(), 2u);
    limits.forgetIdle(2131, 2000);
    EXPECT_EQ(limits.addresses(), 0u);
}

struct Flood : RelayFixture {
    const Endpoint listener{0x7F000601, 4000}, talker{0x7F000602, 4000};
    static constexpr std::uint32_t kForgedSources = 80000;

    // A 3-byte datagram from each of kForgedSources sources of the 10.x network at time at.
    void flood(std::int64_t at)
    {
        const std::uint8_t junk[] = {0x41, 0, 0};
        for (std::uint32_t i = 0; i < kForgedSources; ++i)
            handleChannelDatagram(state, 2, {0x0A000000 + i, static_cast<std::uint16_t>(1024 + i % 50000)}, junk, at, out);
    }
    // Whether the talker's voice at time at reaches the listener.
    bool heard(std::int64_t at)
    {
        out.clear();
        handleChannelDatagram(state, 2, talker, voice(602, 5), at, out);
        return sentTo(kTypeVoice) == std::vector<Endpoint>{listener};
    }
};

TEST_F(Flood, ForgedSourcesMakeNoStateWhenLoginsAreRequired)
{
    state.admission = AdmissionMode::Login;
    recordLogin(state.logins, listener.ip, 601, 0);
    recordLogin(state.logins, talker.ip, 602, 0);
    join(talker, 2, 602, 0);
    flood(10);
    EXPECT_EQ(state.counters.notLoggedIn, kForgedSources);
    EXPECT_EQ(state.sources.addresses(), 1u) << "the talker's alone";
    // A logged-in client joining amid the flood is a member at once and hears the talker.
    join(listener, 2, 601, 20);
    EXPECT_TRUE(heard(30));
}

TEST_F(Flood, AFullTableForgetsItsOldestAndStillTakesANewcomer)
{
    // Open admission: every source makes state; the table fills and keeps going.
    join(talker, 2, 602, 0);
    flood(10);
    join(talker, 2, 602, 15);
    flood(20);
    EXPECT_EQ(state.sources.addresses(), state.sources.settings().capacity);
    EXPECT_EQ(state.counters.rateLimited, 0u) << "nobody is refused for want of room";
    join(listener, 2, 601, 30);
    ASSERT_EQ(state.members.count(listener), 1u) << "the newcomer gets in";
    EXPECT_TRUE(heard(40));
}

// The largest number of keys in one bucket once keys are in table.
template <typename Table, typename Key>
std::size_t longestChain(Table& table, const std::vector<Key>& keys)
{
    for (const Key& k : keys)
        table[k];
    std::size_t longest = 0;
    for (std::size_t b = 0; b < table.bucket_count(); ++b)
        longest = std::max(longest, table.bucket_size(b));
    return longest;
}

TEST(SeededTables, KeysChosenToShareABucketDoNot)
{
    // Keys that an integer hashed to itself sends to one bucket: multiples of the bucket count.
    constexpr std::size_t kKeys = 4000;
    constexpr std::size_t kMostInOneBucket = 16;  // a random spread of 4000 keys stays far under
    RelayState state;
    auto buckets = [](auto& table) {
        table.reserve(kKeys);
        return static_cast<std::uint64_t>(table.bucket_count());
    };
    std::vector<std::uint32_t> ips;
    const std::uint64_t addressBuckets = buckets(state.addresses);
    for (std::uint64_t i = 1; i <= kKeys; ++i)
        ips.push_back(static_cast<std::uint32_t>(i * addressBuckets));
    EXPECT_LE(longestChain(state.addresses, ips), kMostInOneBucket) << "addresses";

    std::vector<Endpoint> endpoints;
    const std::uint64_t memberBuckets = buckets(state.members);
    for (std::uint64_t i = 1; i <= kKeys; ++i)
        endpoints.push_back({static_cast<std::uint32_t>(i * memberBuckets), 4000});
    EXPECT_LE(longestChain(state.members, endpoints), kMostInOneBucket) << "members";

    std::vector<std::uint64_t> pairs;
    const std::uint64_t loginBuckets = buckets(state.logins.loggedInMs);
    for (std::uint64_t i = 1; i <= kKeys; ++i)
        pairs.push_back(i * loginBuckets);
    EXPECT_LE(longestChain(state.logins.loggedInMs, pairs), kMostInOneBucket) << "logins";

    // Keys that would share a bucket were the key a constant (all zeros): found by trying, as an
    // attacker who knew it would.
    std::unordered_map<std::uint32_t, int, SeededHash> table;
    table.reserve(1000);
    std::vector<std::uint32_t> chosen;
    for (std::uint32_t ip = 0; chosen.size() < 64; ++ip)
        if (sipHash13(0, 0, ip) % table.bucket_count() == 0)
            chosen.push_back(ip);
    EXPECT_LE(longestChain(table, chosen), kMostInOneBucket) << "the key is drawn, not fixed";
}

}  // namespace
}  // namespace tamovox::voice
