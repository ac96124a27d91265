// The server's log: one line on standard error per event, prefixed with the program's name,
// control characters escaped.
// Event loop thread only (and main before it starts).
#pragma once

namespace tamovox::voice {

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tamovox::voice
