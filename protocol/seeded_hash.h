// Hashes for tables keyed by values that come from outside (addresses, ports, account numbers).
// The standard library hashes integers to themselves, so whoever picks the keys picks the bucket
// chains; here each value goes through SipHash-1-3 under a key drawn at random once per process.
// Pure apart from that key; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamovox {

// SipHash-1-3 of one 64-bit value under the 128-bit key (k0, k1).
std::uint64_t sipHash13(std::uint64_t k0, std::uint64_t k1, std::uint64_t value) noexcept;

// The value's hash under this process's random key.
std::size_t seededHash(std::uint64_t value) noexcept;

// Not noexcept on purpose: libstdc++ then keeps each key's hash in its node, rather than hashing
// again at every step along a bucket chain.
struct SeededHash {
    std::size_t operator()(std::uint64_t value) const { return seededHash(value); }
};

}  // namespace tamovox
