// The server's event loop: one epoll over the 11 channel ports and the 11 control ports, a 20 ms
// timerfd that paces Opus streams and housekeeping, a signalfd that ends it cleanly and the
// operator's Unix socket. Runs on the main thread, which it keeps until a signal.
#pragma once

#include "server_options.h"

namespace tamovox::voice {

// Opens every socket and descriptor, runs until SIGINT or SIGTERM, and closes them all on every
// way out. The exit code: 0 after a signal, 1 when something cannot be opened, 2 for a bad --bind.
[[nodiscard]] int runServer(const Options& options);

}  // namespace tamovox::voice
