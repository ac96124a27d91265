// Starts the real tamovox-voice-server on a loopback address of the test's own, and a few helpers
// for UDP sockets in tests.
#pragma once

#include "tests/support/loopback.h"
#include "tests/support/processes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tamovox::testing {

class VoiceServerProcess {
public:
    // address: 127.x.y.z of this test (a LoopbackAddress); the operator socket goes in a fresh folder.
    // admission "open" takes every client as it comes; with "login" the test reports each client's
    // address and account through login() first, as the web server does after a lookup. withStream
    // adds the operator's stream socket at streamPath(), and the login sockets at loginPath() and
    // loginStreamPath(); extra options go last. wrapper goes before the command line (`ip netns
    // exec NAME`, say), at every start.
    explicit VoiceServerProcess(const std::string& address, const std::string& admission = "open",
                                bool withStream = false, const std::vector<std::string>& extra = {},
                                const std::vector<std::string>& wrapper = {})
        : address_(address), admission_(admission), withStream_(withStream), extra_(extra), wrapper_(wrapper)
    {
        char folder[] = "/tmp/tamovox-voice-test-XXXXXX";
        folder_ = mkdtemp(folder) ? folder : "";
        socketPath_ = folder_ + "/ctl";
        streamPath_ = folder_ + "/stream";
        log_ = folder_ + "/server.log";
        start();
    }
    ~VoiceServerProcess()
    {
        stop();
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }
    // SIGTERM and wait; the exit status.
    int stop()
    {
        if (server_.pid > 0)
            status_ = tamovox::testing::stop(server_);
        return status_;
    }
    // Ends it with this signal (SIGKILL: a crash) and waits for its end; the exit status.
    int kill(int signal)
    {
        if (server_.pid > 0) {
            ::kill(-server_.pid, signal);
            status_ = waitExit(server_, 30000);
        }
        return status_;
    }
    // Starts it again with the same options, state folder and sockets, its command line after
    // the words of wrapper (a tracer, say); false with why() when it does not come up.
    bool restart(const std::vector<std::string>& wrapper = {})
    {
        stop();
        start(wrapper);
        return why_.empty();
    }
    // The folder its orders and logins are kept in.
    std::string stateFolder() const { return folder_ + "/state"; }
    bool running() { return alive(server_); }
    const std::string& why() const { return why_; }
    // Runs `tamovox-voice-server ctl --socket ... args` (the datagram socket unless told); its exit code.
    int ctl(const std::vector<std::string>& args, const std::string& socket = {}) const
    {
        std::vector<std::string> argv = {TAMOVOX_VOICE_SERVER_BINARY, "ctl", "--socket",
                                         socket.empty() ? socketPath_ : socket};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, {}, ctlLog());
    }
    std::string ctlLog() const { return folder_ + "/ctl.log"; }
    const std::string& folder() const { return folder_; }
    const std::string& socketPath() const { return socketPath_; }
    const std::string& streamPath() const { return streamPath_; }
    std::string loginPath() const { return folder_ + "/login"; }
    std::string loginStreamPath() const { return folder_ + "/login-stream"; }
    // `ctl login ADDRESS ACCOUNT`: a lookup by account from address has completed.
    int login(const std::string& address, int account) const { return ctl({"login", address, std::to_string(account)}); }
    const std::string& address() const { return address_; }
    std::string log() const { return readFile(log_); }

private:
    void start(const std::vector<std::string>& wrapper = {})
    {
        const std::size_t before = readFile(log_).size();  // it appends when started again
        std::vector<std::string> argv = wrapper.empty() ? wrapper_ : wrapper;
        argv.insert(argv.end(), {TAMOVOX_VOICE_SERVER_BINARY, "--bind", address_, "--control-socket", socketPath_,
                                 "--stats-interval", "0", "--talker-id", "4242", "--admission", admission_, "--state",
                                 stateFolder()});
        if (withStream_)
            argv.insert(argv.end(), {"--control-stream", streamPath_, "--login-socket", loginPath(), "--login-stream",
                                     loginStreamPath()});
        argv.insert(argv.end(), extra_.begin(), extra_.end());
        server_ = spawnProgram(argv, {}, log_);
        // It says so once every port is bound and the operator socket is made.
        waitForOutput(server_, "listening on", 30000, before);
        why_.clear();
        if (!alive(server_))
            why_ = "the voice server on " + address_ + " did not come up: " + readFile(log_);
    }

    std::string address_;
    std::string admission_;
    bool withStream_ = false;
    std::vector<std::string> extra_;
    std::vector<std::string> wrapper_;
    std::string log_;
    std::string folder_;
    std::string socketPath_;
    std::string streamPath_;
    std::string why_;
    Child server_;
    int status_ = -1;
};

inline sockaddr_in endpoint(const std::string& address, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// A UDP socket bound to address:0.
inline int udpSocket(const std::string& address)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = endpoint(address, 0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

inline void sendTo(int fd, const std::string& address, int port, const void* data, std::size_t length)
{
    sockaddr_in to = endpoint(address, port);
    sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// One datagram within timeoutMs, or an empty vector.
inline std::vector<std::uint8_t> receive(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return {};
    std::vector<std::uint8_t> buffer(2048);
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

// The next datagram whose first byte is type, skipping others, within timeoutMs.
inline std::vector<std::uint8_t> receiveType(int fd, std::uint8_t type, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        auto d = receive(fd, std::max(left, 1));
        if (!d.empty() && d[0] == type)
            return d;
    }
    return {};
}

// A 16-bit PCM WAV file of a sine tone.
inline void writeSineWav(const std::string& path, int rate, int channels, double seconds, double frequency)
{
    const int frames = static_cast<int>(rate * seconds);
    std::vector<std::int16_t> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * frequency * i / rate)));
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4); u32(36 + dataBytes); f.write("WAVEfmt ", 8); u32(16); u16(1);
    u16(static_cast<std::uint16_t>(channels)); u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * channels * 2)); u16(static_cast<std::uint16_t>(channels * 2)); u16(16);
    f.write("data", 4); u32(dataBytes);
    f.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

}  // namespace tamovox::testing
