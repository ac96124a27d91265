// The web server's data in one SQLite file (WAL, mode 0600): accounts and profiles, pictures,
// background colours, each channel's shared picture, the enrolments that wait for the operator
// and the logins of the last admission period. Any thread: one connection behind a mutex, every
// statement prepared with bound values; several processes may share the file.
//
// Rules:
// - A write is on the disk before its function returns (synchronous=FULL: the write-ahead log is
//   flushed at each commit), except a login's, which the client's next start tells again.
// - Every statement's result is checked: a failure is never taken for "not there". Functions
//   report it as a StoreFailure and log one line saying what could not be done and why.
#pragma once

#include "records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct sqlite3;

namespace tamovox::web {

struct Account {
    int number = 0;
    int status = kStatusNormal;
    Profile profile;
};

inline constexpr const char* kDatabaseFile = "tamovox-web.sqlite";  // in the data folder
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

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (creating if needed) dataDir/tamovox-web.sqlite; log receives the failures' lines.
    // Empty string on success, else why not.
    std::string open(const std::string& dataDir, StoreLog log = {});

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
    Created knownMachine(const std::string& machineId);
    // The account, its picture (png, or portrait's when png is empty) and its colour in one
    // transaction: all of it is stored, or none.
    Created enrol(const Profile& profile, const std::vector<std::uint8_t>& png, const Portrait& portrait);
    // An enrolment kept until the operator approves it (pending on success); refused when the
    // machine is known or kMaxPendingEnrolments wait already.
    Created enrolPending(const Profile& profile, const std::vector<std::uint8_t>& png);
    Found<std::vector<PendingEnrolment>> pendingEnrolments();
    Found<bool> isPending(const std::string& machineId);
    // Turns the waiting enrolment into an account (its picture, or portrait's when none was given).
    Created approve(const std::string& machineId, const Portrait& portrait);
    Written refusePending(const std::string& machineId);

    Found<Account> accountByMachine(const std::string& machineId);
    Found<Account> accountByNumber(int number);
    Written setStatus(int number, int status);

    Found<std::vector<std::uint8_t>> picture(int number);
    Written setPicture(int number, const std::vector<std::uint8_t>& png);
    Found<std::uint32_t> colour(int number);
    Written setColour(int number, std::uint32_t colourRef);  // not done for an unknown account

    Written setSharedPicture(int channel, const std::vector<std::uint8_t>& data, const std::string& name);
    // The channel's current picture. While one copy of it is held (replies being sent), every
    // later call returns that same copy, as long as the file still holds that picture (by its
    // digest: another process may have changed it).
    FoundSharedPicture sharedPicture(int channel);
    // True when data is the channel's current picture byte for byte (by its SHA-256).
    Found<bool> isCurrentSharedPicture(int channel, std::span<const std::uint8_t> data);

    // A login answered at atMs; those before forgetBeforeMs, and the oldest beyond
    // kMaxStoredLogins, are forgotten now and then.
    Written recordLogin(std::uint32_t address, int account, std::int64_t atMs, std::int64_t forgetBeforeMs);
    // The logins answered at or after sinceMs, oldest first.
    Found<std::vector<StoredLogin>> loginsSince(std::int64_t sinceMs);

private:
    Created knownMachineLocked(const std::string& machineId);
    Created insertAccount(const Profile& profile, const std::vector<std::uint8_t>& png, const Portrait& portrait);
    Found<Account> accountWhere(const char* column, const std::string* text, int number);
    // Logs why a statement failed, with what it was for; the failure's kind.
    StoreFailure failed(const char* what);

    std::mutex lock_;
    sqlite3* db_ = nullptr;
    StoreLog log_;
    unsigned loginsSincePrune_ = 0;
    struct HeldPicture {
        std::vector<std::uint8_t> digest;
        std::weak_ptr<const SharedPicture> picture;
    };
    std::map<int, HeldPicture> heldPictures_;  // per channel
};

// What the operator's commands say of a failure ("the disk is full").
const char* describeStoreFailure(StoreFailure failure);

}  // namespace tamovox::web
