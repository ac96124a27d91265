// The server's sockets: opening the UDP ports, and moving datagrams
// between the UDP ports and the relay logic in batches (recvmmsg in, sendmmsg out).
// Event loop thread only.
#pragma once

#include "relay.h"

#include "protocol/datagrams.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace tamovox::voice {

inline constexpr int kBatch = 64;              // datagrams per recvmmsg
inline constexpr int kMaxBatchesPerWake = 16;  // then give the other sockets their turn
inline constexpr int kSendChunk = 256;         // datagrams per sendmmsg at most
inline constexpr int kSocketBufferBytes = 4 << 20;  // asked for each UDP port, both ways
inline constexpr std::size_t kPacketInfoSpace = CMSG_SPACE(sizeof(in_pktinfo));

// One descriptor, closed when its owner goes, so every error path closes what was opened.
struct Descriptor {
    int fd = -1;  // -1 while none is open
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
};

struct BatchSockets {
    Descriptor channelFds[kChannels];  // UDP, channel port of each channel
    Descriptor controlFds[kChannels];  // UDP, control port of each channel
    std::uint64_t sendDropped = 0;     // datagrams lost to a full buffer or an unreachable peer
    bool wildcard = false;             // bound to every address: each datagram says which one it reached
    // Receive batch, refilled by every recvmmsg.
    std::uint8_t buffers[kBatch][kReceiveBufferBytes];
    sockaddr_in sources[kBatch];
    iovec iov[kBatch];
    mmsghdr messages[kBatch];
    alignas(cmsghdr) std::uint8_t receiveControl[kBatch][kPacketInfoSpace];
    // Send batch, refilled for every run of datagrams leaving one socket.
    sockaddr_in destinations[kSendChunk];
    iovec sendIov[kSendChunk];
    mmsghdr sendMessages[kSendChunk];
    alignas(cmsghdr) std::uint8_t sendControl[kSendChunk][kPacketInfoSpace];
};

// Monotonic time [ms]: the clock the relay logic runs on.
std::int64_t nowMs();

// A non-blocking UDP socket bound to address:port; -1 with errno set when it cannot be had. Bound
// to every address (0.0.0.0), it tells each datagram's own destination address (IP_PKTINFO).
int openUdp(const in_addr& address, int port);

// What the kernel granted of kSocketBufferBytes, for the data.
struct SocketBuffers {
    int receiveBytes = 0;
    int sendBytes = 0;
};
SocketBuffers grantedBuffers(int fd);

// Receives up to kMaxBatchesPerWake batches from the socket of (kind, channel), hands each datagram
// to the relay logic and sends what it answers.
void receiveFrom(BatchSockets& sockets, PortKind kind, int channel, RelayState& state, Outbox& out);
// Sends the outbox, each run from one socket in one sendmmsg, and empties it. A run that meets
// a full queue loses its remaining datagrams at once.
void flush(BatchSockets& sockets, Outbox& out);

}  // namespace tamovox::voice
