// Any bytes from any source on any port, in login mode, to two relay states standing for two
// relay threads (even channels on one, odd on the other) whose joins and leaves are carried to the
// other after each input, as the mailboxes do. Each state's tables stay consistent; once the
// changes are carried, no source is a member on both threads, and each thread knows exactly the
// other's members and their accounts. The first bytes choose the port, source and time step, and
// whether housekeeping and the tick's notices run on either thread.
#include "relay_tables.h"

#include "protocol/datagrams.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <tuple>
#include <utility>

using namespace tamovox::voice;

namespace {

constexpr std::uint32_t kFirstIp = 0x7F000100;  // sources: 8 addresses, 8 ports each
constexpr int kThreads = 2;

// Carries each thread's changes to the other until none are left (a move there makes a leave here).
void carry(RelayState (&threads)[kThreads])
{
    for (bool moved = true; moved;) {
        moved = false;
        for (int k = 0; k < kThreads; ++k) {
            const auto changes = std::exchange(threads[k].changes, {});
            moved = moved || !changes.empty();
            for (const MembershipChange& c : changes)
                takeMembershipChange(threads[1 - k], k, c);
        }
    }
}

// What thread `other` knows of thread `k`'s members is what they are.
void checkElsewhere(const RelayState& knower, const RelayState& known, int k)
{
    std::set<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>> told, actual;
    for (const auto& [ip, there] : knower.elsewhere) {
        check(!there.members.empty());
        for (const ElsewhereMember& e : there.members) {
            check(e.who.ip == ip && e.thread == k);
            check(told.insert({e.who.ip, e.who.port, e.account}).second);
        }
    }
    for (const auto& [who, member] : known.members) {
        actual.insert({who.ip, who.port, member.accountNumber});
        check(!knower.members.contains(who));
    }
    check(told == actual);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static RelayState threads[kThreads];
    static Outbox out;
    static std::int64_t now = 0;
    static bool started = false;
    if (!started) {
        for (RelayState& t : threads) {
            t.sharesMembership = true;
            for (std::uint32_t i = 0; i < 8; ++i)
                for (std::uint16_t account : {1, 2})
                    recordLogin(t.logins, kFirstIp + i, account, now);
        }
        started = true;
    }
    if (size < 4)
        return 0;
    const int port = data[0] % 22;
    const int channel = port % kChannels;
    const Endpoint from{kFirstIp + (data[1] & 0x07), static_cast<std::uint16_t>((data[1] >> 3) & 0x07)};
    now += data[2] % 64;
    const std::span<const std::uint8_t> datagram(data + 4, std::min<std::size_t>(size - 4, tamovox::kReceiveBufferBytes));
    RelayState& owner = threads[channel % kThreads];
    if (port < kChannels)
        handleChannelDatagram(owner, channel, from, datagram, now, out);
    else
        handleControlDatagram(owner, channel, from, datagram, now, out);
    for (int k = 0; k < kThreads; ++k) {
        if ((data[3] >> k) & 1)
            expireMembers(threads[k], now);
        if ((data[3] >> (k + 2)) & 1)
            flushNotices(threads[k], out);
    }
    carry(threads);
    for (int k = 0; k < kThreads; ++k) {
        checkTables(threads[k]);
        checkElsewhere(threads[1 - k], threads[k], k);
        for (int c = 0; c < kChannels; ++c)
            check(c % kThreads == k || threads[k].seats[c].empty());
    }
    for (const OutDatagram& d : out.datagrams)
        check(d.payload < out.payloadsUsed && d.to.ip >= kFirstIp && d.to.ip < kFirstIp + 8);
    out.clear();
    return 0;
}
