/*
 * Opens the operator's Unix sockets and serves them from the event loop. openOperatorSocket makes
 * either the datagram socket or the listening stream socket. serveDatagrams answers each command
 * datagram to its sender. acceptConnection puts stream connections into the fixed slots of
 * OperatorSockets, and serveConnection reads each slot's bytes into its pending string and runs
 * every complete line. A connection's slot is free again once its fd is set back to -1.
 */
#include "operator_socket.h"

#include "server_log.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamovox::voice {

int openOperatorSocket(const std::string& path, int type, mode_t mode)
{
    sockaddr_un address{};
    // sun_path must also hold the terminating zero byte, so a path exactly as long as sun_path is
    // refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        logLine("control socket path is empty or too long: %s", path.c_str());
        return -1;
    }
    struct stat st{};
    // lstat does not follow a symlink, so a link at path is not a socket and is left alone.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            logLine("%s exists and is not a socket; not touching it", path.c_str());
            return -1;
        }
        unlink(path.c_str());  // left behind by an earlier run
    }
    const int fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logLine("control socket %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    // The final mode from the first instant: no window where others could send orders.
    const mode_t old = umask(0777 & ~mode);
    const int rc = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(old);
    // The chmod sets the mode exactly whatever umask applied. The listen backlog equals the number
    // of connection slots.
    if (rc != 0 || chmod(path.c_str(), mode) != 0 || (type == SOCK_STREAM && listen(fd, kMaxOperatorConnections) != 0)) {
        logLine("control socket %s: %s", path.c_str(), std::strerror(errno));
        // A successful bind created the file, so it is removed again.
        if (rc == 0)
            unlink(path.c_str());  // ours, and no one will answer on it
        close(fd);
        return -1;
    }
    return fd;
}

void serveDatagrams(OperatorSockets& sockets, const RunCommand& run)
{
    for (int k = 0; k < kMaxCommandsPerWake; ++k) {
        // One extra byte holds the terminating zero. A datagram longer than kMaxOperatorLine is
        // cut to that length by recvfrom.
        char request[kMaxOperatorLine + 1];
        sockaddr_un from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(sockets.datagrams.fd, request, sizeof request - 1, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        // EAGAIN means the queue is empty; any other error also ends this wake.
        if (n < 0)
            return;
        request[n] = '\0';
        // The command ends at its first zero byte, if it has one.
        const std::string reply = run(std::string(request, std::strlen(request)));
        if (fromLength > sizeof(sa_family_t))  // an unnamed sender cannot be answered
            sendto(sockets.datagrams.fd, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                   fromLength);
    }
}

void acceptConnection(OperatorSockets& sockets, int epoll, std::uint32_t tagBase)
{
    const int fd = accept4(sockets.listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    for (int slot = 0; slot < kMaxOperatorConnections; ++slot) {
        OperatorConnection& c = sockets.connections[slot];
        if (c.fd.fd >= 0)
            continue;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = tagBase + static_cast<std::uint32_t>(slot);
        // When epoll cannot watch it, the connection is not kept and is closed below.
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e) != 0)
            break;
        c.fd.fd = fd;
        c.pending.clear();
        return;
    }
    logLine("operator stream socket: no room for another connection");
    close(fd);
}

void serveConnection(OperatorSockets& sockets, int slot, const RunCommand& run)
{
    OperatorConnection& c = sockets.connections[slot];
    char buffer[4096];
    const ssize_t n = read(c.fd.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    bool keep = n > 0;
    if (keep)
        c.pending.append(buffer, static_cast<std::size_t>(n));
    // Each pass consumes one complete line and its newline. A short or failed write stops the loop
    // and closes the connection.
    for (std::size_t end; keep && (end = c.pending.find('\n')) != std::string::npos;) {
        std::string reply = run(c.pending.substr(0, end)) + "\n";
        c.pending.erase(0, end + 1);
        // Answers are short; a peer that does not read them is not waited for.
        keep = write(c.fd.fd, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
    }
    // Whatever remains has no newline, so more than 1023 such bytes is one unfinished line over
    // the limit.
    if (c.pending.size() > kMaxOperatorLine) {
        const char tooLong[] = "error: line too long\n";
        (void)!write(c.fd.fd, tooLong, sizeof tooLong - 1);
        keep = false;
    }
    if (!keep) {
        close(c.fd.fd);  // leaves the epoll set with it
        c.fd.fd = -1;
        c.pending.clear();
    }
}

}  // namespace tamovox::voice
