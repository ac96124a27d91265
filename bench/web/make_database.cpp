// A web server data folder of a given size, for timing backups: accounts enrolled through the
// store, each with a picture of random bytes (which no page compresses) of 100 kB.
// Usage: tamovox-make-database DATA_DIR MEGABYTES
#include "server/web/store_sqlite.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

int main(int argc, char** argv)
{
    using namespace tamovox::web;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR MEGABYTES\n", argv[0]);
        return 2;
    }
    constexpr std::size_t kPictureBytes = 100 * 1000;
    const long megabytes = std::atol(argv[2]);
    // Ten accounts per megabyte, since each picture is 100 kB; for example, 50 gives 500 accounts.
    // A non-numeric argument reads as 0 and is refused below.
    const long accounts = megabytes * 1000 * 1000 / static_cast<long>(kPictureBytes);
    // The account count must fit within the store's numbering range, from first to last account
    // number.
    if (accounts < 1 || accounts > kLastAccountNumber - kFirstAccountNumber + 1) {
        std::fprintf(stderr, "make-database: 1 to %d accounts of 100 kB\n", kLastAccountNumber - kFirstAccountNumber + 1);
        return 2;
    }
    SqliteStore store;
    if (const std::string error = store.open(argv[1]); !error.empty()) {
        std::fprintf(stderr, "make-database: %s\n", error.c_str());
        return 1;
    }
    // The fixed seed makes every run build the same pictures.
    std::mt19937 random(42);
    std::vector<std::uint8_t> picture(kPictureBytes);
    // Timing starts after the store opens, so it covers only the enrolments.
    const auto start = std::chrono::steady_clock::now();
    for (long k = 0; k < accounts; ++k) {
        // The bytes are redrawn for each account, so no two pictures match.
        for (std::uint8_t& byte : picture)
            byte = static_cast<std::uint8_t>(random());
        Profile p;
        char machine[17];
        // This gives sixteen digits with no gaps; for example, k = 3 gives 7000000000000003. The
        // seventeenth byte holds the terminator.
        std::snprintf(machine, sizeof machine, "%016ld", 7000000000000000L + k);
        p.machineId = machine;
        p.displayName = "Compte " + std::to_string(k);
        // An account number of 0 is treated as a refused enrolment.
        if (store.enrol(p, picture, {}).number == 0) {
            std::fprintf(stderr, "make-database: enrolment %ld failed\n", k);
            return 1;
        }
    }
    std::printf("%ld accounts of 100 kB in %.0f s\n", accounts,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
