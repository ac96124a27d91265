// What request bodies and replies may hold in memory, whoever sends or reads them. Pure apart
// from a lock; any thread.
//
// Rules (also in the README):
// - Bodies are charged as their bytes arrive (the memory set aside for them, at most twice what
//   came), against a budget for all bodies together (256 MB) and a share per client address
//   (32 MB); a body that would pass either is cut off.
// - A reply holds memory until its last byte is sent, which a slow reader may make last the
//   request time. Every reply is charged while it is held, against a budget for all replies; a
//   buffer shared by several replies (a stored picture) is charged once, however many send it.
//   A reply that would pass the budget is not made (503).
#pragma once

#include "protocol/seeded_hash.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace tamovox::web {

class BodyBudget {
public:
    BodyBudget(std::size_t total, std::size_t perAddress) : total_(total), perAddress_(perAddress) {}

    // Charges bytes to address; false (and nothing charged) when the total or its share would pass.
    bool charge(std::uint32_t address, std::size_t bytes);
    void release(std::uint32_t address, std::size_t bytes);
    // Whether bytes more would fit now (a declared length, before the body comes).
    bool fits(std::uint32_t address, std::size_t bytes);
    std::size_t held();

private:
    std::mutex lock_;
    std::size_t total_;
    std::size_t perAddress_;
    std::size_t held_ = 0;
    std::unordered_map<std::uint32_t, std::size_t, SeededHash> byAddress_;
};

class ReplyBudget {
public:
    explicit ReplyBudget(std::size_t total) : total_(total) {}

    // One more reply holds buffer (bytes long): false (and nothing held) when a buffer not held
    // yet would pass the budget.
    bool hold(const void* buffer, std::size_t bytes);
    void release(const void* buffer);
    std::size_t held();

private:
    struct Holders {
        std::size_t count;
        std::size_t bytes;
    };
    std::mutex lock_;
    std::size_t total_;
    std::size_t held_ = 0;
    std::unordered_map<const void*, Holders> buffers_;
};

}  // namespace tamovox::web
