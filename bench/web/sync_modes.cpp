// What a durable write costs the web server's database on this disk: one colour upsert a
// transaction, as the colour post does, for a fixed time in each way of making it durable, after
// the disk's own floor (4 KB written and flushed, the least a durable commit needs).
// Usage: tamovox-sync-modes FOLDER SECONDS   (FOLDER on the disk the data folder lives on)
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double flushesPerSecond(const std::string& path, int seconds)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    char block[4096] = {};
    long n = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        if (::pwrite(fd, block, sizeof block, 0) != static_cast<ssize_t>(sizeof block) || ::fdatasync(fd) != 0)
            break;
        ++n;
    }
    ::close(fd);
    ::unlink(path.c_str());
    return n / std::chrono::duration<double>(Clock::now() - start).count();
}

// Commits per second of one upsert each, with setup run first and after run after each commit.
double commitsPerSecond(const std::string& path, const char* setup, const char* after, int seconds)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        ::unlink((path + suffix).c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return 0;
    const std::string schema = std::string("PRAGMA journal_mode=WAL;") + setup +
                               "CREATE TABLE colours (number INTEGER PRIMARY KEY, colour INTEGER NOT NULL);"
                               "INSERT INTO colours VALUES (20001, 0);";
    sqlite3_stmt* upsert = nullptr;
    long n = 0;
    const auto start = Clock::now();
    if (sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "INSERT INTO colours (number, colour) VALUES (20001, ?1) "
                           "ON CONFLICT(number) DO UPDATE SET colour = excluded.colour",
                           -1, &upsert, nullptr) == SQLITE_OK) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            sqlite3_bind_int64(upsert, 1, n);
            if (sqlite3_step(upsert) != SQLITE_DONE || sqlite3_reset(upsert) != SQLITE_OK)
                break;
            if (after && sqlite3_exec(db, after, nullptr, nullptr, nullptr) != SQLITE_OK)
                break;
            ++n;
        }
    }
    const double rate = n / std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(upsert);
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"})
        ::unlink((path + suffix).c_str());
    return rate;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER SECONDS\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int seconds = std::atoi(argv[2]);
    std::printf("floor: 4 KB written and flushed (fdatasync): %.0f a second\n",
                flushesPerSecond(folder + "/floor.bin", seconds));
    struct Mode {
        const char* name;
        const char* setup;
        const char* after;
    };
    const Mode modes[] = {
        {"synchronous=NORMAL (no flush at commit; the last commits can be lost)", "PRAGMA synchronous=NORMAL;", nullptr},
        {"synchronous=FULL (the log flushed at each commit)", "PRAGMA synchronous=FULL;", nullptr},
        {"synchronous=NORMAL + wal_checkpoint(FULL) after each commit", "PRAGMA synchronous=NORMAL;",
         "PRAGMA wal_checkpoint(FULL);"},
    };
    for (const Mode& m : modes)
        std::printf("%s: %.0f commits a second\n", m.name, commitsPerSecond(folder + "/modes.sqlite", m.setup, m.after, seconds));
    return 0;
}
