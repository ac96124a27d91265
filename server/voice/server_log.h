// The server's log: one line on standard error per event, prefixed with the program's name,
// control characters escaped.
// Any thread: each line is one write to standard error.
#pragma once

namespace tamovox::voice {

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tamovox::voice
