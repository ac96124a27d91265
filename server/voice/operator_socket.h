// The operator's sockets: the Unix datagram socket (one command a datagram, its answer sent back) and, when asked for, a Unix
// stream socket (one command a line, one answer line each), the kind `ssh -L` can forward to the
// web server's host. Commands are the lines of admin.h; the event loop runs them. The same pair
// serves the login sockets, which take only `login` lines (the caller's RunCommand refuses the
// rest). Event loop thread only.
#pragma once

#include "batch_sockets.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tamovox::voice {

inline constexpr int kMaxOperatorConnections = 8;
inline constexpr std::size_t kMaxOperatorLine = 1023;
inline constexpr int kMaxCommandsPerWake = 256;  // then the UDP ports get their turn

using RunCommand = std::function<std::string(const std::string& line)>;

struct OperatorConnection {
    Descriptor fd;
    std::string pending;  // bytes of a line not complete yet
};

struct OperatorSockets {
    Descriptor datagrams;
    Descriptor listener;  // -1 without a stream socket
    OperatorConnection connections[kMaxOperatorConnections];
};

// A Unix socket of type (SOCK_DGRAM or SOCK_STREAM, listening) at path with that mode (0600 for
// the operator's, 0660 when the server's group is let in), replacing a socket an earlier run left
// there; -1 after logging why.
int openOperatorSocket(const std::string& path, int type, mode_t mode = 0600);

// Answers the commands waiting on the datagram socket, at most kMaxCommandsPerWake a call.
void serveDatagrams(OperatorSockets& sockets, const RunCommand& run);
// Takes a waiting connection into a free slot, watched by epoll with tagBase + slot; with every
// slot taken it is closed at once.
void acceptConnection(OperatorSockets& sockets, int epoll, std::uint32_t tagBase);
// Runs and answers each complete line a connection sent; closes it at its end, on an error, or on
// a line longer than kMaxOperatorLine.
void serveConnection(OperatorSockets& sockets, int slot, const RunCommand& run);

}  // namespace tamovox::voice
