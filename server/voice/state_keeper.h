// The state folder of a running voice server (state_file.h has the formats): one server per
// folder (a lock), the orders written before each is acknowledged, the logins handed to a writer
// thread at most once a second, so that no write or flush to the disk ever holds the relay loop
// for more than an order, and what is left written at shutdown. A SIGKILL loses at most the last
// second of logins, which the web server tells again when it finds the operator socket new.
// Event loop thread; the writer thread only writes the logins file.
#pragma once

#include "state_file.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamovox::voice {

inline constexpr std::int64_t kLoginsWriteIntervalMs = 1000;

// $STATE_DIRECTORY, else $XDG_STATE_HOME/tamovox-voice-server, else
// $HOME/.local/state/tamovox-voice-server.
std::string defaultStateFolder();
// Milliseconds since 1970 (UTC), for the times kept on disk.
std::int64_t unixNowMs();

class StateKeeper {
public:
    StateKeeper() = default;
    ~StateKeeper();  // stops the writer; what it holds is written first
    StateKeeper(const StateKeeper&) = delete;
    StateKeeper& operator=(const StateKeeper&) = delete;

    // Makes the folder (mode 0700) when missing and takes its lock; false with the reason.
    [[nodiscard]] bool open(const std::string& folder, std::string& error);
    // Reads the orders and the logins younger than the ttl into state and logs what it read; a
    // line it cannot read is logged and skipped. False when a file exists but cannot be read:
    // starting without it would overwrite the operator's orders.
    [[nodiscard]] bool load(RelayState& state, std::int64_t monoNowMs, std::int64_t unixNowMs, std::string& error);

    // Writes the orders file now; empty when done, else why not (tried again at each tick).
    std::string saveOrders(const RelayState& state);
    void loginsChanged() { loginsDirty_ = true; }
    // At each housekeeping: the logins to the writer when they changed and the last hand-over is
    // a second old; orders that could not be written, again.
    void tick(const RelayState& state, std::int64_t monoNowMs, std::int64_t unixNowMs);
    // At shutdown: the orders and the logins written, the writer ended.
    void finish(const RelayState& state, std::int64_t monoNowMs, std::int64_t unixNowMs);

    const std::string& folder() const { return folder_; }

private:
    void handOver(const RelayState& state, std::int64_t monoNowMs, std::int64_t unixNowMs);
    void writeLogins();  // the writer thread

    std::string folder_;
    int lockFd_ = -1;
    bool ordersUnsaved_ = false;  // an order is in force that the file does not hold
    bool loginsDirty_ = false;    // logins changed since the last hand-over
    std::int64_t lastHandOverMs_ = 0;

    // Shared with the writer thread.
    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<std::vector<SavedLogin>> pending_;  // the next snapshot to write
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace tamovox::voice
