// Per-source rate limits, kept per IPv4 address. Free of sockets and clocks.
//
// Rules (also in the README):
// - Each address holds the token buckets of at most `portsPerAddress` of its ports. A new port
//   beyond that takes the place of the address's port heard from longest ago and inherits its
//   tokens, so turning over ports buys a sender nothing.
// - The table holds at most `capacity` addresses. A new address in a full table takes the place
//   of the address heard from longest ago, in constant time: a flood costs the oldest entries
//   their state (a bucket forgotten is a full one), never a newcomer its turn.
// - An address silent for longer than the idle time is forgotten, oldest first.
// Every lookup goes through a hash seeded at random per process.
#pragma once

#include "protocol/seeded_hash.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tamovox::voice {

struct Bucket {
    double tokens = 0;
    std::int64_t lastMs = 0;
};

// Refills the bucket for the time since its last use and takes one token; false when empty.
bool spendToken(Bucket& bucket, std::int64_t nowMs, double perSecond, double burst);

struct RateLimitSettings {
    double perSecond = 200;
    double burst = 400;
    std::size_t portsPerAddress = 32;
    std::size_t capacity = 65536;  // addresses
};

class SourceRateLimits {
public:
    SourceRateLimits() : SourceRateLimits(RateLimitSettings{}) {}
    explicit SourceRateLimits(RateLimitSettings settings);

    // Counts one datagram from ip:port; false when that port is over its rate.
    bool spend(std::uint32_t ip, std::uint16_t port, std::int64_t nowMs);
    // Forgets the addresses silent for more than idleMs.
    void forgetIdle(std::int64_t nowMs, std::int64_t idleMs);

    std::size_t addresses() const { return index_.size(); }
    const RateLimitSettings& settings() const { return settings_; }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct PortBucket {
        std::uint16_t port;
        Bucket bucket;
    };
    // Most addresses send from one or two ports (a client's voice and control sockets): those
    // stay in the slot itself, the rest in a vector kept when the slot is reused.
    static constexpr std::size_t kPortsInSlot = 2;
    struct Slot {
        std::uint32_t ip = 0;
        std::int64_t lastMs = 0;
        std::uint32_t newer = kNone, older = kNone;  // the recency list, newest at head_
        std::size_t ports = 0;
        PortBucket inSlot[kPortsInSlot];
        std::vector<PortBucket> more;
        PortBucket& port(std::size_t k) { return k < kPortsInSlot ? inSlot[k] : more[k - kPortsInSlot]; }
    };
    std::uint32_t take(std::uint32_t ip, std::int64_t nowMs);
    void unlink(std::uint32_t slot);
    void pushNewest(std::uint32_t slot);
    void release(std::uint32_t slot);

    RateLimitSettings settings_;
    std::unordered_map<std::uint32_t, std::uint32_t, SeededHash> index_;  // ip -> slot
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::uint32_t head_ = kNone, tail_ = kNone;  // newest, oldest
};

}  // namespace tamovox::voice
