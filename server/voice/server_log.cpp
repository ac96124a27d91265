#include "server_log.h"

#include "protocol/log_text.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tamovox::voice {

void logLine(const char* format, ...)
{
    // Outside text (paths, operator words) cannot break the line or drive the terminal.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    std::fprintf(stderr, "tamovox-voice-server: %s\n", escapeLogText(line).c_str());
}

}  // namespace tamovox::voice
