#include "jitter_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChannelPorts = 30000;
constexpr int kControlPorts = 31000;
constexpr int kPortsEach = 11;

int boundSocket(const std::string& address, int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::uint64_t keyOf(const sockaddr_in& a) { return (std::uint64_t{a.sin_addr.s_addr} << 16) | a.sin_port; }

struct Held {
    int fromSocket;   // the listening socket of the port the server answered from
    sockaddr_in to;   // the client
    std::vector<std::uint8_t> bytes;
};

}  // namespace

JitterRelay::~JitterRelay() { stop(); }

bool JitterRelay::start(const std::string& listenAddress, const std::string& serverAddress, int maxDelayMs, unsigned seed)
{
    listenAddress_ = listenAddress;
    serverAddress_ = serverAddress;
    maxDelayMs_ = maxDelayMs;
    seed_ = seed;
    for (int base : {kChannelPorts, kControlPorts})
        for (int i = 0; i < kPortsEach; ++i) {
            const int fd = boundSocket(listenAddress, base + i);
            if (fd < 0) {
                why_ = "cannot bind " + listenAddress + ":" + std::to_string(base + i);
                stop();
                return false;
            }
            listening_.push_back(fd);
        }
    if (pipe(stopPipe_) != 0) {
        why_ = "no pipe";
        stop();
        return false;
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void JitterRelay::stop()
{
    if (running_.exchange(false)) {
        const char byte = 0;
        [[maybe_unused]] ssize_t n = write(stopPipe_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : listening_)
        close(fd);
    listening_.clear();
    for (int& fd : stopPipe_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void JitterRelay::run()
{
    sockaddr_in server{};
    server.sin_family = AF_INET;
    inet_pton(AF_INET, serverAddress_.c_str(), &server.sin_addr);
    std::map<std::uint64_t, int> upstreamOf;       // client endpoint -> its upstream socket
    std::map<int, sockaddr_in> clientOf;           // upstream socket -> client endpoint
    std::multimap<Clock::time_point, Held> held;   // towards the clients, by when they go
    std::map<int, Clock::time_point> lastRelease;  // upstream socket -> when its last datagram goes
    std::mt19937 random(seed_);
    std::uniform_int_distribution<int> delayUs(0, maxDelayMs_ * 1000);
    std::uint8_t buffer[2048];
    while (running_) {
        std::vector<pollfd> fds;
        fds.push_back({stopPipe_[0], POLLIN, 0});
        for (int fd : listening_)
            fds.push_back({fd, POLLIN, 0});
        for (const auto& [fd, client] : clientOf)
            fds.push_back({fd, POLLIN, 0});
        int timeoutMs = -1;
        if (!held.empty()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(held.begin()->first - Clock::now());
            timeoutMs = static_cast<int>(std::max<long>(0, wait.count()));
        }
        poll(fds.data(), fds.size(), timeoutMs);
        for (const pollfd& p : fds) {
            if (!(p.revents & POLLIN) || p.fd == stopPipe_[0])
                continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(p.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0)
                continue;
            if (auto client = clientOf.find(p.fd); client != clientOf.end()) {
                // From the server: back to the client later, from the port the server used.
                const int port = ntohs(from.sin_port);
                const int index = port >= kControlPorts ? kPortsEach + port - kControlPorts : port - kChannelPorts;
                if (index < 0 || index >= static_cast<int>(listening_.size()))
                    continue;
                Clock::time_point release = Clock::now() + std::chrono::microseconds(delayUs(random));
                Clock::time_point& last = lastRelease[p.fd];
                release = std::max(release, last);  // in order: after the one before it
                last = release;
                held.emplace(release, Held{listening_[static_cast<std::size_t>(index)], client->second,
                                           std::vector<std::uint8_t>(buffer, buffer + n)});
                continue;
            }
            // From a client on one of the server's ports: on to the server at once.
            int& upstream = upstreamOf[keyOf(from)];
            if (upstream == 0) {
                upstream = boundSocket(listenAddress_, 0);
                clientOf[upstream] = from;
            }
            sockaddr_in to = server;
            sockaddr_in local{};
            socklen_t localLength = sizeof local;
            getsockname(p.fd, reinterpret_cast<sockaddr*>(&local), &localLength);
            to.sin_port = local.sin_port;
            sendto(upstream, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            ++relayed_;
        }
        const auto now = Clock::now();
        while (!held.empty() && held.begin()->first <= now) {
            const Held& h = held.begin()->second;
            sendto(h.fromSocket, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
            ++relayed_;
            held.erase(held.begin());
        }
    }
    for (const auto& [fd, client] : clientOf)
        close(fd);
}

}  // namespace bench
