// The store in one SQLite file of the data folder (WAL, mode 0600): the default, for one host.
// Any thread: one connection behind a mutex, every statement prepared with bound values; several
// processes may share the file.
// A write is on the disk before its function returns (synchronous=FULL: the write-ahead log is
// flushed at each commit), except a login's.
#pragma once

#include "store.h"

#include <mutex>

struct sqlite3;

namespace tamovox::web {

inline constexpr const char* kDatabaseFile = "tamovox-web.sqlite";  // in the data folder

class SqliteStore final : public Store {
public:
    SqliteStore() = default;
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Opens (creating if needed) dataDir/tamovox-web.sqlite; log receives the failures' lines.
    // Empty string on success, else why not.
    std::string open(const std::string& dataDir, StoreLog log = {});

    Created knownMachine(const std::string& machineId) override;
    Created enrol(const Profile& profile, const std::vector<std::uint8_t>& png, const Portrait& portrait) override;
    Created enrolPending(const Profile& profile, const std::vector<std::uint8_t>& png) override;
    Found<std::vector<PendingEnrolment>> pendingEnrolments() override;
    Found<bool> isPending(const std::string& machineId) override;
    Created approve(const std::string& machineId, const Portrait& portrait) override;
    Written refusePending(const std::string& machineId) override;
    Found<Account> accountByMachine(const std::string& machineId) override;
    Found<Account> accountByNumber(int number) override;
    Written setStatus(int number, int status) override;
    Found<std::vector<std::uint8_t>> picture(int number) override;
    Written setPicture(int number, const std::vector<std::uint8_t>& png) override;
    Found<std::uint32_t> colour(int number) override;
    Written setColour(int number, std::uint32_t colourRef) override;
    Written setSharedPicture(int channel, const std::vector<std::uint8_t>& data, const std::string& name) override;
    FoundSharedPicture sharedPicture(int channel) override;
    Found<bool> isCurrentSharedPicture(int channel, std::span<const std::uint8_t> data) override;
    Written recordLogin(std::uint32_t address, int account, std::int64_t atMs, std::int64_t forgetBeforeMs) override;
    Found<std::vector<StoredLogin>> loginsSince(std::int64_t sinceMs) override;
    Found<std::vector<StoredLogin>> loginsOf(std::uint32_t address, std::int64_t sinceMs) override;

private:
    Created knownMachineLocked(const std::string& machineId);
    Created insertAccount(const Profile& profile, const std::vector<std::uint8_t>& png, const Portrait& portrait);
    Found<Account> accountWhere(const char* column, const std::string* text, int number);
    Found<std::vector<StoredLogin>> loginsWhere(const std::uint32_t* address, std::int64_t sinceMs);
    // Logs why a statement failed, with what it was for; the failure's kind.
    StoreFailure failed(const char* what);

    std::mutex lock_;
    sqlite3* db_ = nullptr;
    StoreLog log_;
    unsigned loginsSincePrune_ = 0;
    HeldPictures heldPictures_;
};

}  // namespace tamovox::web
