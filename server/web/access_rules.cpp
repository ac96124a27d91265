/*
 * Keeps, under one lock, the recent logins and the per-address token buckets that decide access,
 * and converts IPv4 addresses between dotted text and a host-order number. recordLogin and spend
 * touch an address, which makes it the newest in its table's eviction order. loggedInAs and
 * loggedIn only look, so a check alone does not keep an address remembered. spend picks a burst, a
 * refill rate and a table from the budget, then refills the bucket and takes one token.
 */
#include "access_rules.h"

#include <algorithm>
#include <cstdio>

namespace tamovox::web {

AccessRules::AccessRules(AccessLimits limits, std::size_t capacity)
    : limits_(limits), logins_(capacity), lookups_(capacity), enrolments_(capacity), pictures_(capacity)
{
}

void AccessRules::recordLogin(std::uint32_t address, int account, std::int64_t nowMs)
{
    std::lock_guard guard(lock_);
    std::vector<Login>& logins = logins_.touch(address);
    for (Login& login : logins)
        if (login.account == account) {
            login.atMs = nowMs;
            return;
        }
    // At kMaxAccountsPerAddress the account with the oldest login makes room, so one address never
    // holds more than 16 logins.
    if (logins.size() >= kMaxAccountsPerAddress)
        logins.erase(std::min_element(logins.begin(), logins.end(),
                                      [](const Login& a, const Login& b) { return a.atMs < b.atMs; }));
    logins.push_back({account, nowMs});
}

bool AccessRules::loggedInAs(std::uint32_t address, int account, std::int64_t nowMs)
{
    std::lock_guard guard(lock_);
    const std::vector<Login>* logins = logins_.find(address);
    return logins && std::any_of(logins->begin(), logins->end(), [&](const Login& login) {
               return login.account == account && recent(login.atMs, nowMs);
           });
}

bool AccessRules::loggedIn(std::uint32_t address, std::int64_t nowMs)
{
    std::lock_guard guard(lock_);
    const std::vector<Login>* logins = logins_.find(address);
    return logins &&
           std::any_of(logins->begin(), logins->end(), [&](const Login& login) { return recent(login.atMs, nowMs); });
}

bool AccessRules::spend(Budget budget, std::uint32_t address, std::int64_t nowMs)
{
    // These defaults serve SharedPicture: one token, refilled at one per pictureIntervalMs. With
    // 10,000 ms, a picture sent 5 s after the last one finds 0.5 tokens and is refused.
    double burst = 1;
    double perMs = 0;
    AddressTable<Bucket>* table = &pictures_;
    switch (budget) {
    case Budget::Lookup:
        // At 120 a minute the burst is 120 and the refill is 0.002 tokens per ms.
        burst = limits_.lookupsPerMinute;
        perMs = limits_.lookupsPerMinute / 60'000.0;
        table = &lookups_;
        break;
    case Budget::Enrolment:
        burst = limits_.enrolmentsPerHour;
        perMs = limits_.enrolmentsPerHour / 3'600'000.0;
        table = &enrolments_;
        break;
    case Budget::SharedPicture:
        // A non-positive interval gives 1e9 tokens per ms, so any millisecond that passes refills
        // the single token.
        perMs = limits_.pictureIntervalMs > 0 ? 1.0 / static_cast<double>(limits_.pictureIntervalMs) : 1e9;
        break;
    }
    std::lock_guard guard(lock_);
    Bucket& bucket = table->touch(address);
    // A new bucket starts full. A clock that goes backwards counts as no time passed, and the
    // refill never exceeds the burst.
    if (bucket.tokens < 0)
        bucket.tokens = burst;
    else
        bucket.tokens = std::min(burst, bucket.tokens + perMs * static_cast<double>(std::max<std::int64_t>(0, nowMs - bucket.atMs)));
    // The refill and its time are kept even on refusal, so a refused request does not lose what
    // was earned.
    bucket.atMs = nowMs;
    if (bucket.tokens < 1)
        return false;
    bucket.tokens -= 1;
    return true;
}

std::string formatIpv4(std::uint32_t a)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

bool parseIpv4(std::string_view text, std::uint32_t& address)
{
    std::uint32_t result = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        std::uint32_t part = 0;
        // Stopping at three digits makes "1234" leave a fourth digit behind, which then fails the
        // dot check or the end check.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || part > 255)
            return false;
        result = result << 8 | part;
        if (++parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    if (i != text.size())
        return false;
    address = result;
    return true;
}

}  // namespace tamovox::web
