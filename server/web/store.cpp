/*
 * Holds the parts of the store shared by both engines: the per-channel cache of held shared
 * pictures, SHA-256 digests, today's date, and openStore, which picks PostgreSQL or SQLite from
 * the database string.
 */
#include "store.h"

#include "store_postgres.h"
#include "store_sqlite.h"

#include <openssl/evp.h>

#include <ctime>

namespace tamovox::web {

std::shared_ptr<const SharedPicture> HeldPictures::find(int channel, const std::vector<std::uint8_t>& digest)
{
    const auto it = held_.find(channel);
    // An empty digest never matches, so a row stored without one is read from the database every
    // time; lock() gives null once no reply holds the copy any more.
    if (digest.empty() || it == held_.end() || it->second.digest != digest)
        return nullptr;
    return it->second.picture.lock();
}

void HeldPictures::keep(int channel, std::vector<std::uint8_t> digest, const std::shared_ptr<const SharedPicture>& picture)
{
    // Replaces the channel's entry with a weak reference, so the buffer lives only as long as some
    // reply holds it.
    held_[channel] = {std::move(digest), picture};  // a row of an older version has no digest: read each time
}

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> data)
{
    // Sized for any digest, then cut to the length written, 32 bytes for SHA-256; empty on
    // failure, which find never matches.
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return {};
    digest.resize(length);
    return digest;
}

std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%d/%m/%Y", &local);
    return text;
}

bool isPostgresUri(const std::string& database)
{
    // rfind from position 0 is a prefix test.
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> openStore(const std::string& database, const std::string& dataDir, unsigned connections,
                                 StoreLog log, std::string& error)
{
    if (isPostgresUri(database)) {
        auto store = std::make_unique<PostgresStore>();
        error = store->open(database, connections, std::move(log));
        return error.empty() ? std::move(store) : nullptr;
    }
    // A database string that is not a PostgreSQL URI is refused rather than taken as a SQLite file
    // path.
    if (!database.empty()) {
        error = "--database takes a postgresql:// address (without it, SQLite in the data folder)";
        return nullptr;
    }
    auto store = std::make_unique<SqliteStore>();
    error = store->open(dataDir, std::move(log));
    return error.empty() ? std::move(store) : nullptr;
}

const char* describeStoreFailure(StoreFailure failure)
{
    switch (failure) {
    case StoreFailure::None: return "no failure";
    case StoreFailure::Full: return "the disk or the database is full";
    case StoreFailure::ReadOnly: return "the database takes no writes (read-only)";
    case StoreFailure::Busy: return "another process holds the database";
    case StoreFailure::Broken: return "the database cannot be read or written";
    }
    return "unknown failure";
}

}  // namespace tamovox::web
