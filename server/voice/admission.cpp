/*
 * Keeps the table of admitted (address, account) pairs and a per-address count of them in step.
 * Every removal goes through forgetPairs, which updates both maps, so hasLogin answers from
 * pairsAt without a scan. A new pair raises its address's count by one. A full table is trimmed
 * before that pair goes in.
 */
#include "admission.h"

#include <algorithm>
#include <vector>

namespace tamovox::voice {

namespace {

std::uint64_t key(std::uint32_t ip, std::uint16_t account) { return (static_cast<std::uint64_t>(ip) << 16) | account; }

// Forgets the pairs the predicate holds for, keeping the count per address.
template <typename Predicate>
void forgetPairs(LoginTable& table, Predicate forget)
{
    for (auto it = table.loggedInMs.begin(); it != table.loggedInMs.end();) {
        if (!forget(it->second)) {
            ++it;
            continue;
        }
        const auto ip = static_cast<std::uint32_t>(it->first >> 16);
        // The count reaches zero with the address's last pair and is then erased, so hasLogin
        // turns false exactly then.
        if (const auto count = table.pairsAt.find(ip); count != table.pairsAt.end() && --count->second == 0)
            table.pairsAt.erase(count);
        it = table.loggedInMs.erase(it);
    }
}

// Makes room in a full table: the expired pairs go, then the oldest eighth.
void makeRoom(LoginTable& table, std::int64_t nowMs)
{
    forgetExpiredLogins(table, nowMs);
    if (table.loggedInMs.size() < kMaxLogins)
        return;
    std::vector<std::int64_t> times;
    times.reserve(table.loggedInMs.size());
    for (const auto& [pair, at] : table.loggedInMs)
        times.push_back(at);
    // The cut sits at size / 8: with 65536 times it is index 8192, and every pair at or before
    // that time goes, at least 8193 of them and more on ties.
    const auto cut = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 8);
    std::nth_element(times.begin(), cut, times.end());
    const std::int64_t threshold = *cut;
    forgetPairs(table, [threshold](std::int64_t at) { return at <= threshold; });
}

}  // namespace

bool recordLogin(LoginTable& table, std::uint32_t ip, std::uint16_t account, std::int64_t atMs)
{
    const std::uint64_t k = key(ip, account);
    // A login told again with its old time must not shorten a newer one.
    if (auto it = table.loggedInMs.find(k); it != table.loggedInMs.end()) {
        // An equal time is also a no-op, so the same report told twice returns false the second
        // time.
        if (atMs <= it->second)
            return false;
        it->second = atMs;
        return true;
    }
    if (table.loggedInMs.size() >= kMaxLogins)
        makeRoom(table, atMs);
    table.loggedInMs.emplace(k, atMs);
    ++table.pairsAt[ip];
    return true;
}

bool isLoggedIn(const LoginTable& table, std::uint32_t ip, std::uint16_t account, std::int64_t nowMs)
{
    const auto it = table.loggedInMs.find(key(ip, account));
    // The age must stay strictly below the ttl, matching forgetExpiredLogins, which drops a pair
    // once nowMs - at reaches ttlMs.
    return it != table.loggedInMs.end() && nowMs - it->second < table.ttlMs;
}

bool hasLogin(const LoginTable& table, std::uint32_t ip) { return table.pairsAt.contains(ip); }

void forgetExpiredLogins(LoginTable& table, std::int64_t nowMs)
{
    forgetPairs(table, [&](std::int64_t at) { return nowMs - at >= table.ttlMs; });
}

}  // namespace tamovox::voice
