/*
 * Holds one token bucket per (address, port), grouped into one slot per address. Slots live in
 * slots_ and are found through index_. They are chained from newest (head_) to oldest (tail_) by
 * the newer/older indices, and released slots wait in free_ for reuse. take moves an address to
 * the head on each use, so eviction and idle expiry both remove from the tail.
 */
#include "rate_limits.h"

#include <algorithm>

namespace tamovox::voice {

bool spendToken(Bucket& b, std::int64_t nowMs, double perSecond, double burst)
{
    // A clock step backwards counts as no time, never as lost tokens. Example: 50 ms at 200 per
    // second adds 10 tokens, and the total is capped at burst.
    const double elapsed = static_cast<double>(std::max<std::int64_t>(0, nowMs - b.lastMs)) / 1000.0;
    b.tokens = std::min(burst, b.tokens + elapsed * perSecond);
    b.lastMs = nowMs;
    if (b.tokens < 1.0)
        return false;
    b.tokens -= 1.0;
    return true;
}

SourceRateLimits::SourceRateLimits(RateLimitSettings settings) : settings_(settings)
{
    // A capacity of at least 1 means a full table always has a tail for release to evict.
    settings_.capacity = std::max<std::size_t>(1, settings_.capacity);
    settings_.portsPerAddress = std::max<std::size_t>(1, settings_.portsPerAddress);
}

void SourceRateLimits::unlink(std::uint32_t slot)
{
    // A slot at the head has no newer neighbour, so head_ moves to its older one; the tail is
    // handled the same way.
    Slot& s = slots_[slot];
    (s.newer == kNone ? head_ : slots_[s.newer].older) = s.older;
    (s.older == kNone ? tail_ : slots_[s.older].newer) = s.newer;
    s.newer = s.older = kNone;
}

void SourceRateLimits::pushNewest(std::uint32_t slot)
{
    Slot& s = slots_[slot];
    s.newer = kNone;
    s.older = head_;
    if (head_ != kNone)
        slots_[head_].newer = slot;
    head_ = slot;
    if (tail_ == kNone)
        tail_ = slot;
}

void SourceRateLimits::release(std::uint32_t slot)
{
    unlink(slot);
    index_.erase(slots_[slot].ip);
    // clear keeps the vector's storage for the slot's next address.
    slots_[slot].ports = 0;
    slots_[slot].more.clear();
    free_.push_back(slot);
}

// The address's slot, made when new; it becomes the newest.
std::uint32_t SourceRateLimits::take(std::uint32_t ip, std::int64_t nowMs)
{
    std::uint32_t slot;
    if (const auto it = index_.find(ip); it != index_.end()) {
        slot = it->second;
        unlink(slot);
    } else {
        // The oldest address gives up its slot, which free_ then hands straight back.
        if (index_.size() >= settings_.capacity)
            release(tail_);
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            slot = static_cast<std::uint32_t>(slots_.size());
            slots_.emplace_back();
        }
        slots_[slot].ip = ip;
        index_.emplace(ip, slot);
    }
    slots_[slot].lastMs = nowMs;
    pushNewest(slot);
    return slot;
}

bool SourceRateLimits::spend(std::uint32_t ip, std::uint16_t port, std::int64_t nowMs)
{
    Slot& slot = slots_[take(ip, nowMs)];
    PortBucket* bucket = nullptr;
    PortBucket* oldest = nullptr;
    // While scanning, the least recently used port is remembered as the victim in case this port
    // is new.
    for (std::size_t k = 0; k < slot.ports; ++k) {
        PortBucket& p = slot.port(k);
        if (p.port == port) {
            bucket = &p;
            break;
        }
        if (!oldest || p.bucket.lastMs < oldest->bucket.lastMs)
            oldest = &p;
    }
    if (!bucket) {
        if (slot.ports < settings_.portsPerAddress) {
            // Ports after the first two go into more. It was cleared on release, so it grows again
            // from empty.
            if (slot.ports >= kPortsInSlot)
                slot.more.emplace_back();
            bucket = &slot.port(slot.ports++);
            *bucket = {port, Bucket{settings_.burst, nowMs}};
        } else {
            bucket = oldest;  // its tokens stay: a fresh port starts where the old one was
            bucket->port = port;
        }
    }
    return spendToken(bucket->bucket, nowMs, settings_.perSecond, settings_.burst);
}

void SourceRateLimits::forgetIdle(std::int64_t nowMs, std::int64_t idleMs)
{
    // take stamps nowMs and pushes to the head, so lastMs grows from tail to head. The first
    // address that is not idle ends the walk.
    while (tail_ != kNone && nowMs - slots_[tail_].lastMs > idleMs)
        release(tail_);
}

}  // namespace tamovox::voice
