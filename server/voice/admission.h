// Who may be a member: the logins the web server reports, free of sockets and clocks.
//
// Rules (also in the README):
// - The web server tells the voice server, over the operator socket, each (IPv4 address, account)
//   that completed a lookup over TLS. That pair is admitted for the login ttl (default 24 h) from
//   the moment of the lookup; a newer lookup of the same pair starts its ttl again, an older one
//   told again (after a restart) changes nothing.
// - In login mode nothing from an address without a login makes any state, not even a rate-limit
//   entry; presence and voice from an address are taken only with an account admitted at that
//   address. Open mode takes any account from any address (a closed LAN).
// - The table holds at most kMaxLogins pairs. A report that finds it full first forgets expired
//   pairs, then the oldest eighth, so memory stays bounded and the cost stays linear overall.
#pragma once

#include "protocol/seeded_hash.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace tamovox::voice {

inline constexpr std::size_t kMaxLogins = 65536;
inline constexpr std::int64_t kDefaultLoginTtlMs = 86400LL * 1000;

enum class AdmissionMode : std::uint8_t { Login, Open };

struct LoginTable {
    std::unordered_map<std::uint64_t, std::int64_t, SeededHash> loggedInMs;  // (ip << 16 | account) -> report time
    std::unordered_map<std::uint32_t, std::uint32_t, SeededHash> pairsAt;   // ip -> its pairs in loggedInMs
    std::int64_t ttlMs = kDefaultLoginTtlMs;
};

// A lookup over TLS by account from ip (host order) completed at atMs; the later time is kept.
// Whether the table changed (a login told again with its time changes nothing).
bool recordLogin(LoginTable& table, std::uint32_t ip, std::uint16_t account, std::int64_t atMs);
// Whether account logged in from ip within the ttl.
bool isLoggedIn(const LoginTable& table, std::uint32_t ip, std::uint16_t account, std::int64_t nowMs);
// Whether any account logged in from ip and is not forgotten yet (expired pairs go at the next
// housekeeping, so this may say yes for up to one housekeeping period longer).
bool hasLogin(const LoginTable& table, std::uint32_t ip);
// Forgets the pairs whose ttl has passed.
void forgetExpiredLogins(LoginTable& table, std::int64_t nowMs);

}  // namespace tamovox::voice
