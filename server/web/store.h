// The web server's data: accounts and profiles, pictures, background colours, each channel's
// shared picture, the enrolments that wait for the operator and the logins of the last admission
// period. Two engines behind one interface: SQLite in the data folder (the default) and
// PostgreSQL for several hosts.
//
// Rules, for both:
// - A write is durable before its function returns, except a login's, which the client's next
//   start tells again.
// - Every statement's result is checked: a failure is never taken for "not there". Functions
//   report it as a StoreFailure and log one line saying what could not be done and why.
#pragma once

#include "records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tamovox::web {

struct Account {
    int number = 0;
    int status = kStatusNormal;
    Profile profile;
};

inline constexpr std::size_t kMaxPendingEnrolments = 1000;
// Logins kept in the database at most, the oldest forgotten first; as many as the voice server
// holds.
inline constexpr std::size_t kMaxStoredLogins = 65536;

struct PendingEnrolment {
    Profile profile;
    std::string created;  // dd/mm/yyyy
};

struct SharedPicture {
    std::vector<std::uint8_t> data;
    std::string name;
};

struct StoredLogin {
    std::uint32_t address = 0;  // IPv4, host order
    int account = 0;
    std::int64_t atMs = 0;      // when the lookup was answered, Unix time [ms]
};

// Why the store could not do what was asked.
enum class StoreFailure : std::uint8_t {
    None,
    Full,      // the disk or the database is full
    ReadOnly,  // the database or its filesystem takes no writes
    Busy,      // another process held the database past the busy timeout
    Broken,    // anything else: an I/O error, a damaged file
};

// A read: the value found (none: it is not there), or the failure that left it unanswered.
template <typename T>
struct Found {
    std::optional<T> value;
    StoreFailure failure = StoreFailure::None;
    explicit operator bool() const { return value.has_value(); }
    const T& operator*() const { return *value; }
    const T* operator->() const { return &*value; }
};

// A channel's picture, one buffer shared by every reply that sends it (none: null), or the failure
// that left it unread.
struct FoundSharedPicture {
    std::shared_ptr<const SharedPicture> picture;
    StoreFailure failure = StoreFailure::None;
    explicit operator bool() const { return picture != nullptr; }
    const SharedPicture* operator->() const { return picture.get(); }
};

// A write: done, or not done because its row is not there (an unknown account), or failed.
struct [[nodiscard]] Written {
    bool done = false;
    StoreFailure failure = StoreFailure::None;
};

using StoreLog = std::function<void(const std::string&)>;

// What the routing, the enrolment and the admin commands ask of the data, whichever database
// holds it (SqliteStore in the data folder, PostgresStore on a server shared by several hosts).
// Any thread.
class Store {
public:
    virtual ~Store() = default;

    // A new account with its picture (PNG) and a black background; its number, or the reason.
    struct Created {
        int number = 0;
        std::string error;
        bool duplicate = false;  // the machine is enrolled already, or waits
        bool pending = false;    // kept until the operator approves it
        StoreFailure failure = StoreFailure::None;
    };
    // Draws the portrait of an account made without a picture, from its number.
    using Portrait = std::function<std::vector<std::uint8_t>(int number)>;
    // duplicate set (and the reason) when the machine has an account or waits for one.
    virtual Created knownMachine(const std::string& machineId) = 0;
    // The account, its picture (png, or portrait's when png is empty) and its colour in one
    // transaction: all of it is stored, or none.
    virtual Created enrol(const Profile& profile, const std::vector<std::uint8_t>& png, const Portrait& portrait) = 0;
    // An enrolment kept until the operator approves it (pending on success); refused when the
    // machine is known or kMaxPendingEnrolments wait already.
    virtual Created enrolPending(const Profile& profile, const std::vector<std::uint8_t>& png) = 0;
    virtual Found<std::vector<PendingEnrolment>> pendingEnrolments() = 0;
    virtual Found<bool> isPending(const std::string& machineId) = 0;
    // Turns the waiting enrolment into an account (its picture, or portrait's when none was given).
    virtual Created approve(const std::string& machineId, const Portrait& portrait) = 0;
    virtual Written refusePending(const std::string& machineId) = 0;

    virtual Found<Account> accountByMachine(const std::string& machineId) = 0;
    virtual Found<Account> accountByNumber(int number) = 0;
    virtual Written setStatus(int number, int status) = 0;

    virtual Found<std::vector<std::uint8_t>> picture(int number) = 0;
    virtual Written setPicture(int number, const std::vector<std::uint8_t>& png) = 0;
    virtual Found<std::uint32_t> colour(int number) = 0;
    virtual Written setColour(int number, std::uint32_t colourRef) = 0;  // not done for an unknown account

    virtual Written setSharedPicture(int channel, const std::vector<std::uint8_t>& data, const std::string& name) = 0;
    // The channel's current picture. While one copy of it is held (replies being sent), every
    // later call returns that same copy, as long as the database still holds that picture (by its
    // digest: another process may have changed it).
    virtual FoundSharedPicture sharedPicture(int channel) = 0;
    // True when data is the channel's current picture byte for byte (by its SHA-256).
    virtual Found<bool> isCurrentSharedPicture(int channel, std::span<const std::uint8_t> data) = 0;

    // A login answered at atMs; those before forgetBeforeMs, and the oldest beyond
    // kMaxStoredLogins, are forgotten now and then.
    virtual Written recordLogin(std::uint32_t address, int account, std::int64_t atMs, std::int64_t forgetBeforeMs) = 0;
    // The logins answered at or after sinceMs, oldest first.
    virtual Found<std::vector<StoredLogin>> loginsSince(std::int64_t sinceMs) = 0;
    // The logins of one address answered at or after sinceMs (by any instance sharing the store).
    virtual Found<std::vector<StoredLogin>> loginsOf(std::uint32_t address, std::int64_t sinceMs) = 0;
};

// The copy of a channel's picture that replies being sent still hold, known by its digest, so
// that many replies share one buffer. Not locked: the store's own lock covers it.
class HeldPictures {
public:
    std::shared_ptr<const SharedPicture> find(int channel, const std::vector<std::uint8_t>& digest);
    void keep(int channel, std::vector<std::uint8_t> digest, const std::shared_ptr<const SharedPicture>& picture);

private:
    struct Held {
        std::vector<std::uint8_t> digest;
        std::weak_ptr<const SharedPicture> picture;
    };
    std::map<int, Held> held_;  // per channel
};

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> data);
// Today as dd/mm/yyyy, local time: the dates the store keeps.
std::string today();

// The store the options name: PostgreSQL for a postgresql:// (or postgres://) connection URI,
// else SQLite in dataDir. connections: how many requests the PostgreSQL store serves at once.
// Null after writing why into error.
std::unique_ptr<Store> openStore(const std::string& database, const std::string& dataDir, unsigned connections,
                                 StoreLog log, std::string& error);
bool isPostgresUri(const std::string& database);

// What the operator's commands say of a failure ("the disk is full").
const char* describeStoreFailure(StoreFailure failure);

}  // namespace tamovox::web
