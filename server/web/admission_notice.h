// Tells the voice server of each login over its login socket (a local Unix socket, datagram or
// stream, that takes nothing but these lines): "login <client IPv4> <account>\n", answered like
// the operator's commands ("ok ..." or "error: ..."). A thread of its own keeps a connection to
// the socket and sends the lines in order from a bounded queue, so a lookup never waits on the
// voice server.
//
// Rules:
// - Each time the connection is made (at start, after the voice server stopped answering, or
//   when a new server made the socket again) every login of the admission period is told first,
//   from the store, with its age in seconds ("login ADDRESS ACCOUNT AGE"): a voice server that
//   restarted, or lost its state, has them all back without any client doing anything.
// - A line that is not answered within kNoticeAnswerMs ends the connection and stays queued; the
//   connection is made again after kFirstRetryMs, doubling to kLastRetryMs. A line answered with
//   an error is logged and dropped.
// - While nothing is to be sent, the newest login told is told again every kLivenessCheckMs
//   (which changes nothing): a server that died refuses it, even when another made the socket
//   again at once, and the next connection tells the new one every login.
// - At most kMaxQueuedNotices wait; past that a login is dropped from the queue, counted in the
//   log, and told with the others at the next connection, which it brings about.
#pragma once

#include "store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tamovox::web {

inline constexpr std::size_t kMaxQueuedNotices = 4096;
inline constexpr int kNoticeAnswerMs = 1000;
inline constexpr int kFirstRetryMs = 250;
inline constexpr int kLastRetryMs = 2000;
inline constexpr int kLivenessCheckMs = 1000;

// The line for a login; with an age, one told again.
std::string loginLine(std::uint32_t client, int account, std::optional<std::int64_t> ageSeconds = std::nullopt);

class AdmissionNotices {
public:
    // The logins to tell again at each connection (empty when the store cannot read them).
    using LiveLogins = std::function<std::vector<StoredLogin>()>;
    // liveLogins and unixNowMs run on the notices' thread; log receives one line per event.
    AdmissionNotices(std::string socketPath, LiveLogins liveLogins, std::function<std::int64_t()> unixNowMs,
                     std::function<void(const std::string&)> log);
    ~AdmissionNotices();  // drops what is still queued
    AdmissionNotices(const AdmissionNotices&) = delete;
    AdmissionNotices& operator=(const AdmissionNotices&) = delete;

    void notify(std::uint32_t client, int account);

private:
    struct Link;
    void run();
    // Connects and tells every live login again; false with the reason.
    bool connect(Link& link, std::string& error);
    std::string lineFor(const StoredLogin& login) const;

    std::string socketPath_;
    LiveLogins liveLogins_;
    std::function<std::int64_t()> unixNowMs_;
    std::function<void(const std::string&)> log_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<StoredLogin> queue_;
    std::atomic<bool> stopping_{false};
    std::size_t dropped_ = 0;
    std::optional<StoredLogin> newest_;  // the notices' thread's alone
    std::thread thread_;
};

}  // namespace tamovox::web
