/*
 * Starts an Xvfb server for tests on a display number drawn at random from a wide range, and keeps
 * it running until stop or destruction. start draws up to 20 numbers; for each it first holds an
 * abstract-socket claim, skips numbers whose X lock or socket files exist, and hands the rest to
 * startOn. startOn launches Xvfb with the write end of a pipe for -displayfd, waits for the
 * newline-ended number, then waits until the display's Unix socket accepts a connection. A Taken
 * outcome lets start try the next number, while Failed ends the search with why_ filled in. The
 * claim descriptor of the number in use lives in claim_ and is closed by the destructor after the
 * server stops.
 */
#include "xvfb.h"

#include "loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <random>

namespace tamovox::testing {

namespace {

// True only if a connect to the display's socket path succeeds; the descriptor is closed either
// way, and a failed socket() counts as not accepting.
bool acceptsConnection(int display)
{
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path was zeroed by the value-initialisation and at most size-1 bytes are copied, so the
    // path always stays terminated.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Far from the numbers people and scripts pick by hand (:0, :77, :99), and spread wide, so that a
// server still shutting down from an earlier test is almost never on the number drawn.
constexpr int kFirstDisplay = 1000;
// Numbers fall in 1000..28999: a draw of 31000 gives 31000 % 29000 = 2000, so display 3000.
constexpr int kDisplays = 29000;

// Another program's server on that number shows by its files.
bool leftBehind(int display)
{
    // Either the lock file or the socket file existing is enough to skip the number.
    const std::string n = std::to_string(display);
    return access(("/tmp/.X" + n + "-lock").c_str(), F_OK) == 0 || access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) == 0;
}

SpawnOptions passing(int fd)
{
    SpawnOptions o;
    o.passFd = fd;
    return o;
}

}  // namespace

bool XvfbDisplay::start(const std::string& logPath, const std::string& screen, int timeoutMs)
{
    std::random_device seed;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The claim on the number is held from here on, so two tests running at once cannot both
        // go for the same display.
        const int display = kFirstDisplay + static_cast<int>(seed() % kDisplays);
        const int claim = claimAbstractName("tamovox-test-display-" + std::to_string(display));
        if (claim < 0)
            continue;
        if (leftBehind(display)) {
            close(claim);
            continue;
        }
        // Taken means this number was in use after all, so the claim is dropped and another is
        // drawn; Failed stops at once with why_ already set.
        const Outcome outcome = startOn(display, logPath, screen, timeoutMs);
        if (outcome == Outcome::Up) {
            claim_ = claim;
            return true;
        }
        close(claim);
        if (outcome == Outcome::Failed)
            return false;
    }
    // Reached only when all 20 draws were held, left behind or taken.
    why_ = "Xvfb: no free display number found (log " + logPath + "):\n" + readFile(logPath);
    return false;
}

XvfbDisplay::Outcome XvfbDisplay::startOn(int display, const std::string& logPath, const std::string& screen,
                                          int timeoutMs)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why_ = "Xvfb: no pipe for its readiness";
        return Outcome::Failed;
    }
    name_ = std::string(":").append(std::to_string(display));
    server_ = spawnProgram({"Xvfb", name_, "-displayfd", "3", "-noreset", "-screen", "0", screen, "-nolisten", "tcp"},
                           passing(fds[1]),
                           logPath);
    // The parent's copy of the write end must close, or a server that exits would never produce
    // end-of-file and the wait would run to the deadline.
    close(fds[1]);
    // It writes its number once it listens; a closed pipe means it gave up (the number was taken).
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * deadlineScale();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // Ends on a full line, on the deadline, or when poll times out or fails.
        if (number.find('\n') != std::string::npos || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[16];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        // A read of 0 means the server closed its end, its sign that the number was taken.
        if (n <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // Whether the server had already exited is read before stop(): exited means Taken, still
        // running means a timeout and Failed.
        const bool ended = !alive(server_);
        stop();
        if (ended)
            return Outcome::Taken;
        why_ = "Xvfb " + name_ + " did not come up within " + std::to_string(timeoutMs / 1000) + " s (log " + logPath +
               "):\n" + readFile(logPath);
        return Outcome::Failed;
    }
    // The number can come before the socket listens; the predicate also stops on the server's
    // death, so alive is checked again afterwards.
    if (!waitUntil([&] { return acceptsConnection(display) || !alive(server_); }, timeoutMs) || !alive(server_)) {
        why_ = "Xvfb " + name_ + " does not accept connections (log " + logPath + "):\n" + readFile(logPath);
        stop();
        return Outcome::Failed;
    }
    return Outcome::Up;
}

void XvfbDisplay::stop() { tamovox::testing::stop(server_); }

// The server is stopped before the claim is released, so the number stays reserved until the
// server is gone.
XvfbDisplay::~XvfbDisplay()
{
    stop();
    if (claim_ >= 0)
        close(claim_);
}

}  // namespace tamovox::testing
