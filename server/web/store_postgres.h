// The store on a PostgreSQL server that several web server hosts share (--database
// postgresql://...). A few connections, each serving one request at a time; every statement has
// its values bound, results come back in binary. The schema is migrated at open, in a transaction
// under an advisory lock, so that instances starting together migrate one after the other.
// Account numbers are drawn under a transaction-level advisory lock, so two instances never draw
// the same one. A write is durable once committed (the server's synchronous_commit; with a
// synchronous standby, on both hosts), except a login's, committed without waiting for the flush.
// A lost connection fails the request it served (503) and is made again for the next one.
#pragma once

#include "store.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

struct pg_conn;

namespace tamovox::web {

// The schema this build writes; a database of a later one is refused.
inline constexpr int kPostgresSchemaVersion = 1;

class PostgresStore final : public Store {
public:
    PostgresStore() = default;
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    // Connects (uri as libpq takes it, several hosts allowed) with `connections` connections and
    // migrates the schema. Empty string on success, else why not.
    std::string open(const std::string& uri, unsigned connections, StoreLog log = {});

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

    class Lease;

private:
    pg_conn* take();
    void give(pg_conn* connection);
    Created knownMachineIn(pg_conn* connection, const std::string& machineId);
    Created insertAccount(pg_conn* connection, const Profile& profile, const std::vector<std::uint8_t>& png,
                          const Portrait& portrait);
    Found<Account> accountWhere(const char* column, const std::string& value);

    StoreLog log_;
    std::mutex poolLock_;
    std::condition_variable freed_;
    std::vector<pg_conn*> all_;
    std::vector<pg_conn*> idle_;
    unsigned lostEpoch_ = 0;                      // counts the connections found lost
    std::unordered_map<pg_conn*, unsigned> epochs_;  // the count when each was last made or checked
    std::atomic<unsigned> loginsSincePrune_{0};
    std::mutex heldLock_;
    HeldPictures heldPictures_;
};

}  // namespace tamovox::web
