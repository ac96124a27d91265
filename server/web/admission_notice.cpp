#include "admission_notice.h"

#include "access_rules.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamovox::web {

std::string loginLine(std::uint32_t client, int account)
{
    return "login " + formatIpv4(client) + " " + std::to_string(account) + "\n";
}

AdmissionNotices::AdmissionNotices(std::string socketPath, std::function<void(const std::string&)> log)
    : socketPath_(std::move(socketPath)), log_(std::move(log)), thread_([this] { run(); })
{
}

AdmissionNotices::~AdmissionNotices()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void AdmissionNotices::notify(std::uint32_t client, int account)
{
    {
        std::lock_guard guard(lock_);
        if (queue_.size() >= kMaxQueuedNotices) {
            ++dropped_;
            return;
        }
        queue_.push_back(loginLine(client, account));
    }
    wake_.notify_one();
}

void AdmissionNotices::run()
{
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !queue_.empty() || dropped_ > 0; });
        if (stopping_)
            return;
        if (dropped_ > 0) {
            const std::size_t dropped = dropped_;
            dropped_ = 0;
            guard.unlock();
            log_("voice admission: " + std::to_string(dropped) + " logins not told, too many waiting");
            guard.lock();
            continue;
        }
        const std::string line = queue_.front();
        queue_.pop_front();
        guard.unlock();
        if (const std::string failure = send(line); !failure.empty())
            log_("voice admission: " + line.substr(0, line.size() - 1) + ": " + failure);
        guard.lock();
    }
}

namespace {

// Sends line over a Unix socket of that type and waits for the answer: empty when it was "ok",
// else why not; wrongType when the socket at that path is of the other type.
std::string exchangeLine(int type, const sockaddr_un& server, const std::string& line, bool& wrongType)
{
    wrongType = false;
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::strerror(errno);
    const auto* to = reinterpret_cast<const sockaddr*>(&server);
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    // A datagram socket needs a name of its own (abstract) for the answer to come back to.
    const bool ready = type == SOCK_STREAM ? ::connect(fd, to, sizeof server) == 0
                                           : ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) == 0;
    std::string failure;
    if (!ready || ::sendto(fd, line.data(), line.size(), MSG_NOSIGNAL, type == SOCK_DGRAM ? to : nullptr,
                           type == SOCK_DGRAM ? sizeof server : 0) < 0) {
        wrongType = errno == EPROTOTYPE;
        failure = std::string(server.sun_path) + ": " + std::strerror(errno);
    } else {
        pollfd wait{fd, POLLIN, 0};
        char reply[512];
        const ssize_t n = ::poll(&wait, 1, kNoticeAnswerMs) == 1 ? ::recv(fd, reply, sizeof reply - 1, 0) : -1;
        if (n < 0)
            failure = "no answer from the voice server";
        else if (n < 2 || std::strncmp(reply, "ok", 2) != 0)
            failure = "the voice server answered \"" + std::string(reply, static_cast<std::size_t>(n)) + "\"";
    }
    ::close(fd);
    return failure;
}

}  // namespace

std::string AdmissionNotices::send(const std::string& line)
{
    sockaddr_un server{};
    if (socketPath_.size() >= sizeof server.sun_path)
        return "socket path too long";
    server.sun_family = AF_UNIX;
    std::memcpy(server.sun_path, socketPath_.c_str(), socketPath_.size());
    // The login socket takes datagrams; a stream socket at that path is spoken to as well.
    bool wrongType = false;
    const std::string failure = exchangeLine(SOCK_DGRAM, server, line, wrongType);
    return wrongType ? exchangeLine(SOCK_STREAM, server, line, wrongType) : failure;
}

}  // namespace tamovox::web
