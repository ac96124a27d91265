// Who may change what, and how often, decided from the client's IPv4 address and the time; free
// of sockets and SQLite. The routing asks it; the engine gives each request its client's address.
//
// Rules (also in the README):
// - A lookup answered with a login (an account, or the guest) records (address, account, time).
// - A colour record for account N is taken only from an address that logged in as N within the
//   admission time (default 24 h).
// - A channel picture is taken only from an address with a login within the admission time, and
//   at most one per 10 s per address.
// - Lookups and enrolment forms are counted per address in token buckets (defaults: 120 lookups
//   a minute, 10 forms an hour, each the size of its burst).
// - Each table remembers at most 65,536 addresses (16 accounts each); the address whose last
//   login (or counted request) is oldest is forgotten first, so memory stays bounded whoever asks.
//   Addresses are hashed with a key drawn at random per process, so no sender chooses the chains.
// Any thread: one lock around the tables.
#pragma once

#include "protocol/seeded_hash.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamovox::web {

inline constexpr std::size_t kMaxRememberedAddresses = 65536;
inline constexpr std::size_t kMaxAccountsPerAddress = 16;

struct AccessLimits {
    std::int64_t admissionMs = 24LL * 3600 * 1000;
    double lookupsPerMinute = 120;
    double enrolmentsPerHour = 10;
    std::int64_t pictureIntervalMs = 10'000;
};

enum class Budget { Lookup, Enrolment, SharedPicture };

// At most `capacity` addresses; the one touched longest ago goes first.
template <typename Value>
class AddressTable {
public:
    explicit AddressTable(std::size_t capacity) : capacity_(capacity) {}
    Value* find(std::uint32_t address)
    {
        const auto it = entries_.find(address);
        return it == entries_.end() ? nullptr : &it->second.value;
    }
    // The address's entry, made when new (forgetting the one touched longest ago when full);
    // marks it as touched now.
    Value& touch(std::uint32_t address)
    {
        if (const auto it = entries_.find(address); it != entries_.end()) {
            order_.splice(order_.begin(), order_, it->second.position);
            return it->second.value;
        }
        if (entries_.size() >= capacity_) {
            entries_.erase(order_.back());
            order_.pop_back();
        }
        order_.push_front(address);
        return entries_.emplace(address, Entry{Value{}, order_.begin()}).first->second.value;
    }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Value value;
        std::list<std::uint32_t>::iterator position;
    };
    std::size_t capacity_;
    std::unordered_map<std::uint32_t, Entry, SeededHash> entries_;
    std::list<std::uint32_t> order_;  // most recently touched first
};

class AccessRules {
public:
    explicit AccessRules(AccessLimits limits = {}, std::size_t capacity = kMaxRememberedAddresses);

    void recordLogin(std::uint32_t address, int account, std::int64_t nowMs);
    bool loggedInAs(std::uint32_t address, int account, std::int64_t nowMs);
    bool loggedIn(std::uint32_t address, std::int64_t nowMs);
    // Takes one from the address's budget; false (and nothing taken) when it is empty.
    bool spend(Budget budget, std::uint32_t address, std::int64_t nowMs);

    const AccessLimits& limits() const { return limits_; }

private:
    struct Login {
        int account;
        std::int64_t atMs;
    };
    struct Bucket {
        double tokens = -1;  // below 0: new, starts full
        std::int64_t atMs = 0;
    };
    bool recent(std::int64_t atMs, std::int64_t nowMs) const { return nowMs - atMs <= limits_.admissionMs; }

    AccessLimits limits_;
    std::mutex lock_;
    AddressTable<std::vector<Login>> logins_;
    AddressTable<Bucket> lookups_;
    AddressTable<Bucket> enrolments_;
    AddressTable<Bucket> pictures_;
};

// "a.b.c.d" for an address in host order, and back; nullopt-like false for anything else.
std::string formatIpv4(std::uint32_t address);
bool parseIpv4(std::string_view text, std::uint32_t& address);

}  // namespace tamovox::web
