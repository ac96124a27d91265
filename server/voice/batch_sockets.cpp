/*
 * Moves the relay's UDP traffic in batches. openUdp makes the nonblocking sockets. receiveFrom
 * drains one with recvmmsg and hands each datagram to the channel or control handler, then flush
 * sends what those handlers put in the Outbox, one sendmmsg per run from one socket. On a wildcard
 * bind, IP_PKTINFO carries the local address in on receipt and back out on send, so replies leave
 * from the address the peer used. BatchSockets holds the scratch arrays both directions reuse, so
 * one instance serves one caller at a time.
 */
#include "batch_sockets.h"

#include "server_log.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tamovox::voice {

Descriptor::~Descriptor()
{
    // A negative fd means no socket was opened, so nothing is closed.
    if (fd >= 0)
        close(fd);
}

std::int64_t nowMs()
{
    timespec ts{};
    // CLOCK_MONOTONIC does not jump when the wall clock is set, so differences between readings
    // stay true.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int openUdp(const in_addr& address, int port)
{
    // Nonblocking, because receiveFrom and flush read and write until the kernel reports EAGAIN.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    // The FORCE variants pass the kernel's cap (net.core.[rw]mem_max) where the process may.
    const int size = kSocketBufferBytes;
    // Without the privilege the FORCE call fails and the plain call applies, capped by the kernel;
    // grantedBuffers tells what was granted.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    const int on = 1;
    // Packet info is asked for only on a wildcard bind, where a datagram's local address is
    // otherwise unknown; a socket bound to one address already knows it.
    if ((address.s_addr == htonl(INADDR_ANY) && setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // close may overwrite errno, so the setsockopt or bind error is kept across it for the
        // caller.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

SocketBuffers grantedBuffers(int fd)
{
    SocketBuffers b;
    socklen_t length = sizeof b.receiveBytes;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &b.receiveBytes, &length);
    length = sizeof b.sendBytes;
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &b.sendBytes, &length);
    // The kernel reports twice what it counts against the data, for its own bookkeeping.
    b.receiveBytes /= 2;
    b.sendBytes /= 2;
    return b;
}

void flush(BatchSockets& s, Outbox& out)
{
    const auto& list = out.datagrams;
    std::size_t i = 0;
    while (i < list.size()) {
        // A run of datagrams leaving from the same socket goes in one sendmmsg.
        const PortKind kind = list[i].kind;
        const int channel = list[i].channel;
        // Every datagram in a run has the same kind and channel, so one descriptor serves the
        // whole run.
        const int fd = kind == PortKind::Channel ? s.channelFds[channel].fd : s.controlFds[channel].fd;
        int n = 0;
        // The chunk bound keeps n within the scratch arrays; a longer run continues as another
        // chunk of the outer loop.
        while (i + n < list.size() && n < kSendChunk && list[i + n].kind == kind && list[i + n].channel == channel) {
            const OutDatagram& d = list[i + n];
            // Each message gets its own address, iovec and control buffer, because sendmmsg reads
            // them all in one call.
            sockaddr_in& to = s.destinations[n];
            to = {};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(d.to.ip);
            to.sin_port = htons(d.to.port);
            // The iovec points into out.payloads, which stays alive until out.clear() after all
            // sends.
            s.sendIov[n] = {out.payloads[d.payload].data(), d.length};
            s.sendMessages[n] = {};
            s.sendMessages[n].msg_hdr.msg_name = &to;
            s.sendMessages[n].msg_hdr.msg_namelen = sizeof to;
            s.sendMessages[n].msg_hdr.msg_iov = &s.sendIov[n];
            s.sendMessages[n].msg_hdr.msg_iovlen = 1;
            // A from of 0 means no local address is known, and the kernel then picks the source by
            // route.
            if (d.from != 0) {
                // From the address the peer talks to, not the one the route would pick.
                msghdr& h = s.sendMessages[n].msg_hdr;
                h.msg_control = s.sendControl[n];
                h.msg_controllen = kPacketInfoSpace;
                cmsghdr* c = CMSG_FIRSTHDR(&h);
                c->cmsg_level = IPPROTO_IP;
                c->cmsg_type = IP_PKTINFO;
                c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                in_pktinfo info{};
                info.ipi_spec_dst.s_addr = htonl(d.from);
                std::memcpy(CMSG_DATA(c), &info, sizeof info);
            }
            ++n;
        }
        int sent = 0;
        while (sent < n) {
            // sendmmsg returns how many went from the front; with 10 asked and 4 sent, the next
            // call starts at the fifth.
            const int rc = sendmmsg(fd, s.sendMessages + sent, static_cast<unsigned>(n - sent), MSG_DONTWAIT);
            if (rc > 0) {
                sent += rc;
                continue;
            }
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
                // The queue is full: the rest of this run would fail one call at a time. It is
                // lost at once, and the relay starts the next run at another seat.
                s.sendDropped += static_cast<std::uint64_t>(n - sent);
                // The scan runs past kSendChunk, so datagrams of the same run that did not fit
                // this chunk are dropped too, and i moves past them below.
                while (i + n < list.size() && list[i + n].kind == kind && list[i + n].channel == channel) {
                    ++s.sendDropped;
                    ++n;
                }
                break;
            }
            // An unreachable destination: that datagram is lost, as UDP is.
            ++s.sendDropped;
            // sendmmsg fails only when the first message it is given fails, so skipping that one
            // lets the rest be tried again.
            ++sent;
        }
        i += static_cast<std::size_t>(n);
    }
    // Clearing only after the sends keeps the payloads the iovecs point to valid until then.
    out.clear();
}

// The address of ours a datagram reached (host order); 0 when the kernel did not say.
static LocalAddress arrivedAt(const msghdr& h)
{
    // CMSG_NXTHDR takes non-const pointers; the casts only satisfy its signature and nothing is
    // written.
    for (const cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // Copied out because control data may not be aligned for in_pktinfo.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            // ipi_spec_dst is the local address the datagram was sent to, which flush later sets
            // as the reply's source.
            return ntohl(info.ipi_spec_dst.s_addr);
        }
    }
    return 0;
}

void receiveFrom(BatchSockets& s, PortKind kind, int channel, RelayState& state, Outbox& out)
{
    const int fd = kind == PortKind::Channel ? s.channelFds[channel].fd : s.controlFds[channel].fd;
    for (int batch = 0; batch < kMaxBatchesPerWake; ++batch) {
        for (int k = 0; k < kBatch; ++k) {
            // The headers are rebuilt for every batch because recvmmsg overwrites msg_namelen,
            // msg_controllen and msg_flags.
            s.iov[k] = {s.buffers[k], sizeof s.buffers[k]};
            s.messages[k] = {};
            s.messages[k].msg_hdr.msg_name = &s.sources[k];
            s.messages[k].msg_hdr.msg_namelen = sizeof s.sources[k];
            s.messages[k].msg_hdr.msg_iov = &s.iov[k];
            s.messages[k].msg_hdr.msg_iovlen = 1;
            if (s.wildcard) {
                s.messages[k].msg_hdr.msg_control = s.receiveControl[k];
                s.messages[k].msg_hdr.msg_controllen = kPacketInfoSpace;
            }
        }
        // n <= 0 covers EAGAIN on an empty socket as well as errors, and either one ends this
        // wake-up.
        const int n = recvmmsg(fd, s.messages, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0)
            break;
        // One clock reading serves the whole batch.
        const std::int64_t now = nowMs();
        for (int k = 0; k < n; ++k) {
            const msghdr& h = s.messages[k].msg_hdr;
            // MSG_TRUNC means the datagram was larger than its buffer; a source that is not IPv4
            // fits no Endpoint.
            if ((h.msg_flags & MSG_TRUNC) || h.msg_namelen != sizeof(sockaddr_in) ||
                s.sources[k].sin_family != AF_INET) {
                ++state.counters.received;
                ++state.counters.malformed;  // longer than any datagram of ours
                continue;
            }
            const Endpoint from{ntohl(s.sources[k].sin_addr.s_addr), ntohs(s.sources[k].sin_port)};
            const std::span<const std::uint8_t> data(s.buffers[k], s.messages[k].msg_len);
            const LocalAddress local = s.wildcard ? arrivedAt(h) : 0;
            if (kind == PortKind::Channel)
                handleChannelDatagram(state, channel, from, data, now, out, local);
            else
                handleControlDatagram(state, channel, from, data, now, out, local);
        }
        // Sending after each batch keeps the Outbox to one batch's replies and gets them out
        // before the next recvmmsg.
        flush(s, out);
        // A short batch means the socket is drained; a full one may have more, up to
        // kMaxBatchesPerWake batches, which bounds the work one wake-up spends on this socket.
        if (n < kBatch)
            break;
    }
}

}  // namespace tamovox::voice
