// A stand-in for the voice server's operator socket, a Unix datagram socket at a path of the
// test's own: it keeps each line the web server sends and answers "ok" as the voice server does.
#pragma once

#include "tests/support/processes.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace tamovox::testing {

class VoiceControlStandIn {
public:
    explicit VoiceControlStandIn(std::string path) : path_(std::move(path))
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~VoiceControlStandIn() { release(); }
    VoiceControlStandIn(const VoiceControlStandIn&) = delete;
    VoiceControlStandIn& operator=(const VoiceControlStandIn&) = delete;

    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }

    // The next line to come within the (scaled) time, answered; "(nothing)" when none came.
    std::string nextLine(int timeoutMs = 10000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs * deadlineScale()) != 1)
            return "(nothing)";
        char line[256];
        sockaddr_un from{};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd_, line, sizeof line, 0, reinterpret_cast<sockaddr*>(&from), &length);
        sendto(fd_, "ok", 2, 0, reinterpret_cast<sockaddr*>(&from), length);
        return std::string(line, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    // The next line that is not a login told again (with its age, as the web server tells its
    // newest login every second while it has nothing else to say), answered like the others.
    std::string nextFreshLine(int timeoutMs = 10000)
    {
        for (;;) {
            std::string line = nextLine(timeoutMs);
            if (std::count(line.begin(), line.end(), ' ') != 3)
                return line;
        }
    }
    // Gone from its path: nobody listens there any more.
    void release()
    {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
            fd_ = -1;
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

}  // namespace tamovox::testing
