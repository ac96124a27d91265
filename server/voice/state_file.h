// The voice server's state on disk, plain text an operator can read: the operator's orders and the
// logins the web server reported, each in a file of its own in the state folder, one line an
// entry, written whole to a temporary file, flushed and renamed over the old one. Formats,
// conversions and the file operations; no event loop. Times on disk are wall-clock UTC, those of
// the login table the loop's monotonic clock: the conversions take both clocks' readings.
// Any thread.
#pragma once

#include "relay.h"

#include "protocol/datagrams.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamovox::voice {

inline constexpr const char* kOrdersFile = "orders";
inline constexpr const char* kLoginsFile = "logins";
inline constexpr const char* kStateLockFile = "lock";
// Far above what the tables can hold (65,536 logins of at most 45 bytes): a larger file is not ours.
inline constexpr std::size_t kMaxStateFileBytes = 16u << 20;

struct SavedOrder {
    std::uint16_t account = 0;
    std::uint8_t code = 0;  // kStatusUpdate, kStatusBanned or kStatusClose
};

struct SavedLogin {
    std::uint32_t ip = 0;  // host order
    std::uint16_t account = 0;
    std::int64_t unixSeconds = 0;  // when the lookup completed
};

// Lines that could not be read, each with its number and why; the others are kept.
struct ParseErrors {
    std::vector<std::string> lines;
};

std::vector<SavedOrder> ordersOf(const RelayState& state);
// The table's logins with their wall-clock times; monoNowMs and unixNowMs are the two clocks read
// at the same moment.
std::vector<SavedLogin> loginsOf(const LoginTable& table, std::int64_t monoNowMs, std::int64_t unixNowMs);

// The files' text, sorted (orders by account, logins oldest first), with a comment on top.
std::string formatOrders(std::vector<SavedOrder> orders);
std::string formatLogins(std::vector<SavedLogin> logins);
std::vector<SavedOrder> parseOrders(std::string_view text, ParseErrors& errors);
std::vector<SavedLogin> parseLogins(std::string_view text, ParseErrors& errors);

// Puts the orders in force.
void restoreOrders(RelayState& state, const std::vector<SavedOrder>& orders);
// Puts back the logins younger than the table's ttl (a time ahead of the clock counts as now);
// how many were kept.
std::size_t restoreLogins(LoginTable& table, const std::vector<SavedLogin>& logins, std::int64_t monoNowMs,
                          std::int64_t unixNowMs);

// "2024-06-10T08:15:02Z" and back; false for anything else.
std::string formatUtc(std::int64_t unixSeconds);
bool parseUtc(std::string_view text, std::int64_t& unixSeconds);

// Writes contents to path + ".tmp", flushes it to the disk, renames it over path and flushes the
// folder: a crash at any point leaves either the old file or the new one, whole. Mode 0600.
[[nodiscard]] bool writeFileAtomically(const std::string& path, std::string_view contents, std::string& error);

enum class FileRead { Read, Missing, Failed };
// The whole file, when it is a regular file of at most maxBytes; Missing when there is none.
[[nodiscard]] FileRead readStateFile(const std::string& path, std::size_t maxBytes, std::string& text,
                                     std::string& error);

}  // namespace tamovox::voice
