// A web server at the far end of a slow uplink, on a loopback port of its own (plain HTTP): it
// takes a posted body at a fixed rate, as a home connection's uplink lets it through, answers 200
// once it has it all, and answers any GET at once with a picture. Its receive buffer is small, so
// that this machine's own socket buffers hold no more than a real uplink's would. What it saw is
// readable from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tamovox::testing {

class SlowUplinkStandIn {
public:
    // picture: the body of every GET's answer.
    SlowUplinkStandIn(std::uint64_t bytesPerSecond, std::vector<char> picture)
        : rate_(bytesPerSecond), picture_(std::move(picture))
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = kReceiveBufferBytes;
        setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // inherited by what it accepts
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listen_ >= 0 && bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_, 8) == 0 &&
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
            port_ = ntohs(a.sin_port);
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~SlowUplinkStandIn()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            close(listen_);
    }
    SlowUplinkStandIn(const SlowUplinkStandIn&) = delete;
    SlowUplinkStandIn& operator=(const SlowUplinkStandIn&) = delete;

    bool started() const { return port_ != 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::uint64_t bodyBytes() const { return bodyBytes_; }      // of the post under way or the last one
    std::uint64_t bodyLength() const { return bodyLength_; }    // its announced length
    bool postsComplete() const { return completePosts_ > 0; }   // a whole body was taken and answered
    int postsCutShort() const { return postsCutShort_; }        // the sender closed before the end
    int getsServed() const { return getsServed_; }

private:
    static constexpr int kReceiveBufferBytes = 16 * 1024;
    static constexpr int kStepMs = 10;

    void serve()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            answer(fd);
            close(fd);
        }
    }

    // One request. Returns once it is answered, or its sender has gone.
    void answer(int fd)
    {
        std::string head;
        char buffer[16 * 1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (!readable(fd))
                return;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t bodyStart = head.find("\r\n\r\n") + 4;
        if (head.rfind("GET ", 0) == 0) {
            ++getsServed_;
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                                      std::to_string(picture_.size()) + "\r\n\r\n";
            sendAll(fd, reply.data(), reply.size());
            sendAll(fd, picture_.data(), picture_.size());
            return;
        }
        const std::size_t at = lowerCase(head).find("content-length:");
        bodyLength_ = at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 15, nullptr, 10);
        std::uint64_t taken = head.size() - bodyStart;
        bodyBytes_ = taken;
        // Paced by the clock: by t seconds in, at most rate * t bytes taken.
        const auto start = std::chrono::steady_clock::now();
        while (taken < bodyLength_) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto allowed = static_cast<std::uint64_t>(seconds * static_cast<double>(rate_));
            if (allowed <= taken) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
                continue;
            }
            if (!readable(fd)) {
                if (stop_)
                    return;
                continue;
            }
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({allowed - taken, bodyLength_ - taken, sizeof buffer}));
            const ssize_t n = recv(fd, buffer, want, 0);
            if (n <= 0) {
                ++postsCutShort_;
                return;
            }
            taken += static_cast<std::uint64_t>(n);
            bodyBytes_ = taken;
        }
        ++completePosts_;  // before the answer, which the test may see at once
        const char reply[] = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK";
        sendAll(fd, reply, sizeof reply - 1);
    }

    bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 50) == 1;
    }
    static void sendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    static std::string lowerCase(std::string text)
    {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    }

    const std::uint64_t rate_;
    const std::vector<char> picture_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> bodyBytes_{0}, bodyLength_{0};
    std::atomic<int> completePosts_{0}, postsCutShort_{0}, getsServed_{0};
    std::thread thread_;
};

}  // namespace tamovox::testing
