// The speech companion's text encoding, its quit datagram, and whom it takes them from.
#include "protocol/windows1252.h"
#include "tests/support/processes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

// The test process's environment; posix_spawn hands it unchanged to the companion.
extern char** environ;

namespace {

TEST(CompanionText, Windows1252RoundTrip)
{
    struct Case {
        const char* cp1252;
        const char* utf8;
    } cases[] = {
        {"Bonjour", "Bonjour"},
        {"synth\xE9tiseur cl\xE9", "synthétiseur clé"},
        {"\x80 \x9C", "€ œ"},
        {"\xC0 la gare", "À la gare"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(tamovox::windows1252ToUtf8(c.cp1252), c.utf8);
        EXPECT_EQ(tamovox::utf8ToWindows1252(c.utf8), c.cp1252);
    }
    EXPECT_EQ(tamovox::utf8ToWindows1252("日本"), "??") << "characters outside the code page";
    EXPECT_EQ(tamovox::windows1252ToUtf8("\x81"), "?") << "an undefined byte";
}

// A port of 127.0.0.1 nothing holds now: the system's pick, released for the companion to bind.
int freePort()
{
    // Binding to port 0 lets the system pick a free port, which getsockname then reads back into
    // `any`. If socket() fails, probe is -1, bind fails with it and the result is -1.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In and out: getsockname reads the buffer size from it and writes the address length back.
    socklen_t anyLength = sizeof any;
    const bool bound = bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&any), &anyLength) == 0;
    close(probe);
    return bound ? ntohs(any.sin_port) : -1;
}

TEST(CompanionProcess, QuitsOnTheQuitByte)
{
    // freePort returns -1 when the system gave no port.
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string portText = std::to_string(port);
    // posix_spawn needs a null-terminated argument list; const_cast below only fits its char*
    // const[] parameter.
    const char* argv[] = {TALKR_BINARY, "--port", portText.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, TALKR_BINARY, nullptr, nullptr, const_cast<char**>(argv), environ), 0);

    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = -1;
    // Resend until the companion has bound its port and ended.
    for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        const unsigned char quit = 0xFF;
        // A datagram that reaches the port before the companion has bound it is dropped, so each
        // turn sends again. At most 600 turns of 50 ms each, about 30 seconds, pass before the
        // test gives up.
        sendto(sock, &quit, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(sock);
    // A companion still running after the loop is killed and then reaped, so it neither outlives
    // the test nor stays a zombie, and the test fails.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "talkr did not quit";
    }
    // It must end by exit(0), not by a signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The datagrams waiting in the receive queue of the UDP socket bound to 127.0.0.1:port, from the
// kernel's table; -1 when no such socket is open.
long queuedAt(int port)
{
    std::ifstream table("/proc/net/udp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (std::string line; std::getline(table, line);) {
        char local[32] = {}, remote[32] = {};
        unsigned long tx = 0, rx = 0;
        // The slot number and the state are skipped. The header line does not start with a number,
        // so it yields fewer than 4 fields and is passed over. Only the rx figure is returned, and
        // the callers only compare it with zero.
        if (std::sscanf(line.c_str(), " %*d: %31s %31s %*x %lx:%lx", local, remote, &tx, &rx) == 4 && wanted == std::string(local))
            return static_cast<long>(rx);
    }
    // Also -1 when the table cannot be opened.
    return -1;
}

TEST(CompanionProcess, TakesItsQuitByteFrom127001Only)
{
    const int port = freePort();
    ASSERT_GT(port, 0);
    // The process id in the name keeps two test runs from sharing one log.
    const std::string log = ::testing::TempDir() + "talkr-" + std::to_string(getpid()) + ".log";
    tamovox::testing::Child talkr = tamovox::testing::spawnProgram({TALKR_BINARY, "--port", std::to_string(port)}, {}, log);
    ASSERT_GT(talkr.pid, 0);
    // A socket appears in the table once it is bound, so this waits until the companion is
    // listening before anything is sent to it.
    ASSERT_TRUE(tamovox::testing::waitUntil([&] { return queuedAt(port) >= 0; }, 10000)) << "talkr is listening";

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto sendFrom = [&](std::uint32_t address, unsigned char byte) {
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(address);
        bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self);
        sendto(s, &byte, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(s);
    };
    // Another program on another loopback address asks it to quit; then a byte of no meaning
    // from 127.0.0.1, read after it.
    sendFrom(0x7F000002, 0xFF);
    sendFrom(0x7F000001, 0x00);
    // An empty queue (0) means both datagrams were taken, so the stranger's quit byte was read and
    // not merely left waiting. A socket that is gone (-1) also passes here, which is why the next
    // line checks that the companion still runs.
    EXPECT_TRUE(tamovox::testing::waitUntil([&] { return queuedAt(port) <= 0; }, 10000, 5)) << "talkr read both";
    // -1 here means the companion has not ended within the wait.
    EXPECT_EQ(tamovox::testing::waitExit(talkr, 300), -1) << "it quit for a stranger";
    sendFrom(0x7F000001, 0xFF);
    EXPECT_EQ(tamovox::testing::waitExit(talkr, 10000), 0) << "it quits for the client";
    tamovox::testing::stop(talkr);
    // The log is removed only after stop, so a failure above leaves it to read.
    std::remove(log.c_str());
}

}  // namespace
