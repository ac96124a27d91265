// What a sender who chooses the keys costs a lookup on the relay's only thread: keys chosen to
// share one bucket against random ones, in a table hashed as the standard library hashes an
// integer (to itself, as the server did) and in one hashed under a per-process random key (as it
// does now). The random keys' lookup in the first table is the machine's floor.
//
//   hash_flood_bench [--keys 65536] [--lookups 2000]
#include "protocol/seeded_hash.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

double nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Mean time of one lookup among keys, over lookups lookups, in ns; and the longest bucket chain.
template <typename Table>
void measure(const char* label, const std::vector<std::uint32_t>& keys, int lookups)
{
    Table table;
    table.reserve(keys.size());
    for (const std::uint32_t k : keys)
        table.emplace(k, 1);
    std::size_t longest = 0;
    for (std::size_t b = 0; b < table.bucket_count(); ++b)
        longest = std::max(longest, table.bucket_size(b));
    std::mt19937 pick(7);
    long found = 0;
    const double start = nowNs();
    for (int i = 0; i < lookups; ++i)
        found += static_cast<long>(table.count(keys[pick() % keys.size()]));
    const double each = (nowNs() - start) / lookups;
    std::printf("%-52s %10.0f ns a lookup   longest chain %6zu   (%ld found)\n", label, each, longest, found);
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t count = 65536;
    int lookups = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--keys") == 0)
            count = static_cast<std::size_t>(std::clamp(std::atol(argv[i + 1]), 16L, 1L << 22));
        else if (std::strcmp(argv[i], "--lookups") == 0)
            lookups = std::clamp(std::atoi(argv[i + 1]), 1, 1 << 24);
    }
    using Identity = std::unordered_map<std::uint32_t, int>;
    using Seeded = std::unordered_map<std::uint32_t, int, tamovox::SeededHash>;
    Identity probe;
    probe.reserve(count);
    const std::uint32_t buckets = static_cast<std::uint32_t>(probe.bucket_count());
    // Addresses an attacker picks knowing the hash is the identity: multiples of the bucket count.
    std::vector<std::uint32_t> chosen, random;
    std::mt19937 draw(11);
    for (std::uint32_t i = 1; chosen.size() < count; ++i)
        chosen.push_back(i * buckets);
    while (random.size() < count)
        random.push_back(static_cast<std::uint32_t>(draw()));
    std::printf("%zu keys, %d lookups each\n", count, lookups);
    measure<Identity>("identity hash, random keys (the floor)", random, lookups);
    measure<Identity>("identity hash, keys chosen to share a bucket", chosen, lookups);
    measure<Seeded>("seeded hash, random keys", random, lookups);
    measure<Seeded>("seeded hash, the same chosen keys", chosen, lookups);
    return 0;
}
