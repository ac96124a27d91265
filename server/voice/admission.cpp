#include "admission.h"

#include <algorithm>
#include <vector>

namespace tamovox::voice {

namespace {

std::uint64_t key(std::uint32_t ip, std::uint16_t account) { return (static_cast<std::uint64_t>(ip) << 16) | account; }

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
    const auto cut = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 8);
    std::nth_element(times.begin(), cut, times.end());
    const std::int64_t threshold = *cut;
    std::erase_if(table.loggedInMs, [threshold](const auto& entry) { return entry.second <= threshold; });
}

}  // namespace

bool recordLogin(LoginTable& table, std::uint32_t ip, std::uint16_t account, std::int64_t atMs)
{
    const std::uint64_t k = key(ip, account);
    // A login told again with its old time must not shorten a newer one.
    if (auto it = table.loggedInMs.find(k); it != table.loggedInMs.end()) {
        if (atMs <= it->second)
            return false;
        it->second = atMs;
        return true;
    }
    if (table.loggedInMs.size() >= kMaxLogins)
        makeRoom(table, atMs);
    table.loggedInMs.emplace(k, atMs);
    return true;
}

bool isLoggedIn(const LoginTable& table, std::uint32_t ip, std::uint16_t account, std::int64_t nowMs)
{
    const auto it = table.loggedInMs.find(key(ip, account));
    return it != table.loggedInMs.end() && nowMs - it->second < table.ttlMs;
}

void forgetExpiredLogins(LoginTable& table, std::int64_t nowMs)
{
    std::erase_if(table.loggedInMs, [&](const auto& entry) { return nowMs - entry.second >= table.ttlMs; });
}

}  // namespace tamovox::voice
