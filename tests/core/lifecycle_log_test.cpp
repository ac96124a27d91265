// The client's log goes through the same escaping as the servers': a server's text stays one line.
#include "client/core/lifecycle_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace tamovox {
namespace {

// What logDiagnostic writes to standard error while f runs.
template <typename F>
std::string capturedStandardError(F f)
{
    std::fflush(stderr);
    char path[] = "/tmp/tamovox-log-XXXXXX";
    const int file = mkstemp(path);
    const int saved = dup(2);
    dup2(file, 2);
    f();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    if (FILE* in = std::fopen(path, "rb")) {
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            text.append(buffer, n);
        std::fclose(in);
    }
    close(file);
    unlink(path);
    return text;
}

TEST(LogText, ServerTextInTheClientLogStaysOneLine)
{
    const std::string logged = capturedStandardError([] { logDiagnostic("greeting: Bonjour Eve\ntamovox: forged: yes"); });
    EXPECT_EQ(logged, "tamovox: greeting: Bonjour Eve\\ntamovox: forged: yes\n");
}

}  // namespace
}  // namespace tamovox
