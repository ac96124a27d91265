// Tells the voice server of each login over its login socket (a local Unix socket, datagram or
// stream, that takes nothing but these lines): "login <client IPv4> <account>\n", answered like
// the operator's commands ("ok ..." or "error: ..."). A thread of its own sends the lines in order from a
// bounded queue, so a lookup never waits on the voice server; a line that cannot be queued, sent
// or answered within a second is logged and dropped (the client's next login tells it again).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tamovox::web {

inline constexpr std::size_t kMaxQueuedNotices = 4096;
inline constexpr int kNoticeAnswerMs = 1000;

std::string loginLine(std::uint32_t client, int account);

class AdmissionNotices {
public:
    // log receives one line per failure.
    AdmissionNotices(std::string socketPath, std::function<void(const std::string&)> log);
    ~AdmissionNotices();  // drops what is still queued
    AdmissionNotices(const AdmissionNotices&) = delete;
    AdmissionNotices& operator=(const AdmissionNotices&) = delete;

    void notify(std::uint32_t client, int account);

private:
    void run();
    std::string send(const std::string& line);  // empty when the answer was "ok", else why not

    std::string socketPath_;
    std::function<void(const std::string&)> log_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    std::size_t dropped_ = 0;
    std::thread thread_;
};

}  // namespace tamovox::web
