// How long relaying stops while the operator starts streaming a large sound file: a talker sends
// voice at the voice rate to a listener through the server, and the longest gap between two
// datagrams the listener gets is measured for 2 s before and for 6 s after `ctl stream` names a
// 200 MB WAV file (48 kHz stereo, 18 minutes). The gap before is the machine's floor. Loopback.
//
//   stream_stall [--server PATH] [--megabytes 200]
#include "protocol/datagrams.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tamovox;

// The server binds here; the channel's port is 30000 + kChannel, here 30005.
constexpr const char* kAddress = "127.0.0.52";
constexpr int kChannel = 5;

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

sockaddr_in address(const char* ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// Port 0 lets the kernel choose; the talker and the listener each get a loopback address of their
// own.
int udpAt(const char* ip)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = address(ip, 0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// A 16-bit stereo 48 kHz WAV of about megabytes MB of a quiet tone, written in large pieces.
bool writeWav(const std::string& path, long megabytes)
{
    // The data size is megabytes MiB minus the 44-byte header, kept to a multiple of 4 bytes, one
    // stereo 16-bit frame. For 200 that is 209,715,156 bytes; at 192,000 bytes a second this plays
    // for about 1,092 s, roughly 18 minutes.
    const std::uint32_t dataBytes = static_cast<std::uint32_t>((megabytes << 20) - 44) & ~3u;  // the file within the limit
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The fixed part of a PCM header: RIFF/WAVE tags, a 16-byte fmt chunk, format 1 and 2
    // channels; sizes and rates are filled in below.
    std::uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
    auto put32 = [&](int at, std::uint32_t v) { std::memcpy(header + at, &v, 4); };
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
    put32(4, 36 + dataBytes);
    put32(24, 48000);
    put32(28, 48000 * 4);
    header[32] = 4;
    header[34] = 16;
    std::memcpy(header + 36, "data", 4);
    put32(40, dataBytes);
    bool fine = write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
    std::vector<std::int16_t> piece(1 << 20);
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<std::int16_t>((i / 2) % 96 < 48 ? 800 : -800);
    for (std::uint32_t left = dataBytes; fine && left > 0;) {
        // The last write may be shorter than the 2 MiB piece.
        const std::size_t n = std::min<std::size_t>(left, piece.size() * 2);
        fine = write(fd, piece.data(), n) == static_cast<ssize_t>(n);
        left -= static_cast<std::uint32_t>(n);
    }
    close(fd);
    return fine;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string server = TAMOVOX_VOICE_SERVER_BINARY;
    long megabytes = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--server") == 0)
            server = argv[i + 1];
        else if (std::strcmp(argv[i], "--megabytes") == 0)
            megabytes = std::clamp(std::atol(argv[i + 1]), 1L, 200L);
    }
    // A write to a closed pipe or socket then fails with an error instead of ending the program.
    signal(SIGPIPE, SIG_IGN);
    char folder[] = "/tmp/tamovox-stream-stall-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string ctl = std::string(folder) + "/ctl";
    const std::string wav = std::string(folder) + "/big.wav";
    if (!writeWav(wav, megabytes)) {
        std::fprintf(stderr, "stream_stall: cannot write %s\n", wav.c_str());
        return 1;
    }
    // The child sends its stderr to /dev/null and runs the server with open admission, so no
    // logins are reported here; 127 is its exit status if exec fails.
    const pid_t relay = fork();
    if (relay == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execl(server.c_str(), server.c_str(), "--bind", kAddress, "--control-socket", ctl.c_str(), "--stats-interval", "0",
              "--admission", "open", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Waits at most 5 s (500 × 10 ms) for the control socket to appear, and goes on regardless.
    for (int i = 0; i < 500; ++i) {
        struct stat st{};
        if (stat(ctl.c_str(), &st) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int talker = udpAt("127.0.2.31");
    const int listener = udpAt("127.0.2.32");
    const sockaddr_in port = address(kAddress, 30000 + kChannel);
    std::atomic<bool> stop{false};
    // Each tick both clients send presence so they stay members, then the talker sends one voice
    // datagram; next advances by 31.25 ms from its own previous value, so a late tick does not
    // delay the rest, and no sleep happens when behind.
    std::thread talk([&] {
        std::uint8_t presence[kPresenceBufferBytes];
        std::uint8_t voice[kVoiceDatagramBytes];
        double next = nowMs();
        for (int tick = 0; !stop; ++tick) {
            for (const int fd : {talker, listener}) {
                const std::size_t n = buildPresence(presence, PresenceVariant::V, fd == talker ? 1 : 2, "", "0.7.9");
                sendto(fd, presence, n, 0, reinterpret_cast<const sockaddr*>(&port), sizeof port);
            }
            buildVoice(voice, static_cast<std::uint8_t>(tick), 1, nullptr);
            voice[24] = 1;  // not all zeros: the full block is relayed
            sendto(talker, voice, sizeof voice, 0, reinterpret_cast<const sockaddr*>(&port), sizeof port);
            next += 31.25;
            const double wait = next - nowMs();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(wait * 1000)));
        }
    });
    // The longest gap between voice datagrams at the listener over a window of ms, counted from
    // the last one before the window.
    double last = -1;
    // The 20 ms poll timeout lets the loop check its deadline even when nothing arrives; datagrams
    // that are not voice are ignored, and last carries over between windows.
    auto longestGap = [&](double ms) {
        double longest = 0;
        const double end = nowMs() + ms;
        std::uint8_t buffer[2048];
        while (nowMs() < end) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            const ssize_t n = recv(listener, buffer, sizeof buffer, 0);
            const double at = nowMs();
            if (n > 0 && buffer[0] == kTypeVoice) {
                if (last >= 0)
                    longest = std::max(longest, at - last);
                last = at;
            }
        }
        return longest;
    };
    // This first window is discarded: it only lets both clients join.
    longestGap(1000);  // both join
    const double before = longestGap(2000);
    double answeredMs = 0;
    // The ctl command runs on its own thread so the listener keeps measuring while the server
    // handles it; answeredMs is read only after the join.
    std::thread command([&] {
        const double start = nowMs();
        const std::string line = "'" + server + "' ctl --socket '" + ctl + "' stream " + std::to_string(kChannel) + " '" + wav +
                                 "' >/dev/null";
        if (std::system(line.c_str()) != 0)
            std::fprintf(stderr, "stream_stall: ctl stream failed\n");
        answeredMs = nowMs() - start;
    });
    // If the command takes longer than the 6 s window, the join below waits past the window's end.
    const double during = longestGap(6000);
    command.join();
    stop = true;
    talk.join();
    // The server is stopped and reaped before the WAV, the socket and the folder are removed.
    kill(relay, SIGTERM);
    waitpid(relay, nullptr, 0);
    unlink(wav.c_str());
    unlink(ctl.c_str());
    rmdir(folder);
    std::printf("%s: %ld MB WAV; longest gap in relayed voice: %.0f ms before (the floor), %.0f ms while it was "
                "started; ctl answered in %.0f ms\n",
                server.c_str(), megabytes, before, during, answeredMs);
    return 0;
}
