/*
 * Hashes one 64-bit value with SipHash-1-3. sipHash13 treats the value as an 8-byte message: one
 * compression round for it, one for the length block, then three finalization rounds. seededHash
 * supplies a key that ProcessKey builds once, on the first call.
 */
#include "seeded_hash.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>

namespace tamovox {

namespace {

// Rotation counts here are 13 to 32, so the shift by 64 - b stays below 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

struct ProcessKey {
    std::uint64_t k0 = 0, k1 = 0;
    ProcessKey()
    {
        std::uint64_t words[2] = {};
        // A failed or short read falls back to mixing the clock into words.
        if (getrandom(words, sizeof words, 0) != static_cast<ssize_t>(sizeof words)) {
            // No entropy source yet (early boot): the clock is still unknown to a remote sender.
            const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            words[0] ^= now * 0x9E3779B97F4A7C15ULL;
            words[1] ^= rotl(now, 29) ^ reinterpret_cast<std::uintptr_t>(&words);
        }
        k0 = words[0];
        k1 = words[1];
    }
};

}  // namespace

std::uint64_t sipHash13(std::uint64_t k0, std::uint64_t k1, std::uint64_t value) noexcept
{
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    s.v3 ^= value;
    s.round();
    s.v0 ^= value;
    // The final block holds the message length, 8, in its top byte.
    const std::uint64_t last = std::uint64_t{8} << 56;  // the message's length, no bytes left over
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::size_t seededHash(std::uint64_t value) noexcept
{
    // A function-local static, built once on the first call even when threads race, and kept for
    // the life of the process.
    static const ProcessKey key;
    return static_cast<std::size_t>(sipHash13(key.k0, key.k1, value));
}

}  // namespace tamovox
