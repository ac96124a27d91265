#include "server_log.h"

#include <cstdarg>
#include <cstdio>

namespace tamovox::voice {

void logLine(const char* format, ...)
{
    std::fprintf(stderr, "tamovox-voice-server: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

}  // namespace tamovox::voice
