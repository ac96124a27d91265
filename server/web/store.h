// The web server's data in one SQLite file (WAL, mode 0600): accounts and profiles, pictures,
// background colours, each channel's shared picture and the enrolments that wait for the
// operator. Any thread: one connection behind a mutex, every statement prepared with bound
// values; several processes may share the file.
#pragma once

#include "records.h"

#include <cstdint>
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

inline constexpr std::size_t kMaxPendingEnrolments = 1000;

struct PendingEnrolment {
    Profile profile;
    std::string created;  // dd/mm/yyyy
};

struct SharedPicture {
    std::vector<std::uint8_t> data;
    std::string name;
};

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (creating if needed) dataDir/tamovox-web.sqlite. Empty string on success, else why not.
    std::string open(const std::string& dataDir);

    // A new account with its picture (PNG) and a black background; its number, or the reason.
    struct Created {
        int number = 0;
        std::string error;
        bool duplicate = false;  // the machine is enrolled already, or waits
        bool pending = false;    // kept until the operator approves it
    };
    // duplicate set (and the reason) when the machine has an account or waits for one.
    Created knownMachine(const std::string& machineId);
    Created enrol(const Profile& profile, const std::vector<std::uint8_t>& png);
    // An enrolment kept until the operator approves it (pending on success); refused when the
    // machine is known or kMaxPendingEnrolments wait already.
    Created enrolPending(const Profile& profile, const std::vector<std::uint8_t>& png);
    std::vector<PendingEnrolment> pendingEnrolments();
    bool isPending(const std::string& machineId);
    // Turns the waiting enrolment into an account (its picture may be empty: none was given).
    Created approve(const std::string& machineId);
    bool refusePending(const std::string& machineId);

    std::optional<Account> accountByMachine(const std::string& machineId);
    std::optional<Account> accountByNumber(int number);
    bool setStatus(int number, int status);

    std::optional<std::vector<std::uint8_t>> picture(int number);
    bool setPicture(int number, const std::vector<std::uint8_t>& png);
    std::optional<std::uint32_t> colour(int number);
    bool setColour(int number, std::uint32_t colourRef);  // false for an unknown account

    bool setSharedPicture(int channel, const std::vector<std::uint8_t>& data, const std::string& name);
    // The channel's current picture. While one copy of it is held (replies being sent), every
    // later call returns that same copy, as long as the file still holds that picture (by its
    // digest: another process may have changed it).
    std::shared_ptr<const SharedPicture> sharedPicture(int channel);
    // True when data is the channel's current picture byte for byte (by its SHA-256).
    bool isCurrentSharedPicture(int channel, std::span<const std::uint8_t> data);

private:
    Created knownMachineLocked(const std::string& machineId);
    Created insertAccount(const Profile& profile, const std::vector<std::uint8_t>& png);
    std::optional<Account> accountWhere(const char* column, const std::string* text, int number);
    std::mutex lock_;
    sqlite3* db_ = nullptr;
    struct HeldPicture {
        std::vector<std::uint8_t> digest;
        std::weak_ptr<const SharedPicture> picture;
    };
    std::map<int, HeldPicture> heldPictures_;  // per channel
};

}  // namespace tamovox::web
