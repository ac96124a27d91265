// Load generator for tamovox-voice-server: many present clients (presence every 20 ms) and a few
// talkers (one voice datagram every 31.25 ms), the same load sent to a bare recvmmsg/sendmmsg
// forwarder written here, side by side. Reports relayed datagrams per second, send-to-receive
// delay p50/p99 and the server's resident memory. Loopback only, bounded in time.
//
//   voice_load [--server PATH] [--clients 1000] [--talkers 30] [--seconds 5] [--saturate 0|1]
//              [--admission login|open]
// --saturate 1 measures the most each relay can forward on one core: it pins the relay to CPU 1
// and this program to CPU 0, and the first talker of each channel sends without pause (the
// server's per-talker limit is lifted for it, with --talker-rate, where the server has one).
// Each client has a loopback address of its own (the server takes at most 16 members from one
// address); with --admission login (the default) every client's login is reported to the server
// through its operator socket first, as the web server does after a lookup.
//
//   voice_load --design 1 [--threads N] [--seconds S] [--presence-ms 20]
// The network's full design load: 11 channels of 1,023 listeners and one talker each (11,264
// clients, presence every 20 ms, one voice datagram every 31.25 ms a talker: 360,096 relayed
// datagrams a second). The relay (the server with N relay threads, its default when 0, then the
// bare forwarder) runs in a network namespace of its own and this generator in another, joined by
// a veth pair, so the generator's sockets are not the relay's loopback. Relayed datagrams are
// counted as they cross the veth; listeners are not read (their queues overflow in the kernel),
// only one probe a channel is, for the delay. --presence-ms 1000 sends a client's presence once a
// second (it stays a member), which leaves the relaying alone where the generator cannot send
// 563,200 presence datagrams a second. Needs root.
#include "protocol/datagrams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace tamovox;

constexpr int kChannels = 11;
constexpr int kBasePort = 30000;

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleepUntilNs(std::int64_t t)
{
    timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

// Client i's own loopback address: 127.1.x.y.
std::string clientAddress(std::size_t i)
{
    return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

sockaddr_in address(const char* ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// ---- The bare forwarder: learns who is on a channel port, forwards everything else ----------
void runBareForwarder(const char* ip, int readyPipe)
{
    const int epoll = epoll_create1(0);
    int fds[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        fds[c] = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        const int size = 4 << 20;
        setsockopt(fds[c], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(fds[c], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_in a = address(ip, kBasePort + c);
        if (bind(fds[c], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            _exit(1);
        epoll_event e{EPOLLIN, {.u32 = static_cast<std::uint32_t>(c)}};
        epoll_ctl(epoll, EPOLL_CTL_ADD, fds[c], &e);
    }
    std::vector<sockaddr_in> members[kChannels];
    std::unordered_map<std::uint64_t, int> known;
    constexpr int kBatch = 64;
    static std::uint8_t buffers[kBatch][1024];
    sockaddr_in sources[kBatch];
    iovec iov[kBatch];
    mmsghdr in[kBatch];
    std::vector<mmsghdr> out;
    std::vector<iovec> outIov;
    const char ready = 1;
    if (write(readyPipe, &ready, 1) != 1)
        _exit(1);
    for (;;) {
        epoll_event events[16];
        const int n = epoll_wait(epoll, events, 16, -1);
        for (int k = 0; k < n; ++k) {
            const int c = static_cast<int>(events[k].data.u32);
            for (;;) {
                for (int i = 0; i < kBatch; ++i) {
                    iov[i] = {buffers[i], sizeof buffers[i]};
                    in[i] = {};
                    in[i].msg_hdr.msg_name = &sources[i];
                    in[i].msg_hdr.msg_namelen = sizeof sources[i];
                    in[i].msg_hdr.msg_iov = &iov[i];
                    in[i].msg_hdr.msg_iovlen = 1;
                }
                const int got = recvmmsg(fds[c], in, kBatch, MSG_DONTWAIT, nullptr);
                if (got <= 0)
                    break;
                out.clear();
                outIov.clear();
                outIov.reserve(static_cast<std::size_t>(got) * 128);
                for (int i = 0; i < got; ++i) {
                    const std::uint64_t key = (static_cast<std::uint64_t>(sources[i].sin_addr.s_addr) << 16) | sources[i].sin_port;
                    if (known.emplace(key, c).second)
                        members[c].push_back(sources[i]);
                    if (buffers[i][0] != 'A' || in[i].msg_len != 1024)
                        continue;
                    for (sockaddr_in& to : members[c]) {
                        if (to.sin_port == sources[i].sin_port && to.sin_addr.s_addr == sources[i].sin_addr.s_addr)
                            continue;
                        outIov.push_back({buffers[i], in[i].msg_len});
                        mmsghdr m{};
                        m.msg_hdr.msg_name = &to;
                        m.msg_hdr.msg_namelen = sizeof to;
                        out.push_back(m);
                    }
                }
                for (std::size_t i = 0; i < out.size(); ++i) {
                    out[i].msg_hdr.msg_iov = &outIov[i];
                    out[i].msg_hdr.msg_iovlen = 1;
                }
                for (std::size_t sent = 0; sent < out.size();) {
                    const int rc = sendmmsg(fds[c], out.data() + sent, static_cast<unsigned>(std::min<std::size_t>(out.size() - sent, 1024)), 0);
                    sent += rc > 0 ? static_cast<std::size_t>(rc) : 1;
                }
            }
        }
    }
}

struct Options {
    std::string server = TAMOVOX_VOICE_SERVER_BINARY;
    bool design = false;  // the full design load, in network namespaces
    int threads = 0;      // the server's relay threads; 0: its default
    int clients = 1000;
    int talkers = 30;
    int seconds = 5;
    int presenceMs = 20;  // a client's presence period, 20 ms as clients send it
    bool saturate = false;  // one talker a channel, sending as fast as it can; relays pinned to CPU 1
    std::string admission = "login";
};

struct Result {
    double relayedPerSecond = 0;
    double p50Us = 0, p99Us = 0, maxUs = 0;
    long rssKb = 0, hwmKb = 0;
    double cpuPercent = 0;  // of one core, the relay process during the measurement
    std::uint64_t voiceSent = 0;
    double presencePerSecond = 0;
    double cpuSecondsPerMillion = 0;  // the relay's CPU time for a million relayed datagrams
};

// The design load's network: the relay's namespace and the generator's, a veth pair between.
constexpr const char* kRelayAddress = "10.27.255.1";
constexpr const char* kBareAddress = "10.27.255.2";
constexpr const char* kGeneratorLink = "vg";
constexpr int kClientsPerAddress = 16;  // the server's cap of members a source address

// Design-load client i's address in the generator's namespace: 10.27.a.b, 16 clients each.
std::string designClientAddress(std::size_t i)
{
    const std::size_t k = i / kClientsPerAddress;
    return "10.27." + std::to_string(1 + k / 250) + "." + std::to_string(k % 250 + 1);
}

std::string (*addressOfClient)(std::size_t) = clientAddress;

bool enterNamespace(const std::string& name)
{
    const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        close(fd);
    return entered;
}

bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Packets the generator's end of the veth received (this thread's namespace).
std::uint64_t linkReceived(const char* link)
{
    std::ifstream f("/proc/thread-self/net/dev");
    std::string line;
    const std::string name = std::string(link) + ":";
    while (std::getline(f, line)) {
        const std::size_t at = line.find(name);
        if (at == std::string::npos)
            continue;
        std::istringstream fields(line.substr(at + name.size()));
        std::uint64_t bytes = 0, packets = 0;
        fields >> bytes >> packets;
        return packets;
    }
    return 0;
}

// The two namespaces and their link, gone with this object.
struct DesignNetwork {
    std::string relay = "tv-load-relay-" + std::to_string(getpid());
    std::string generator = "tv-load-gen-" + std::to_string(getpid());
    bool made = false;

    bool make(int clients, const std::string& folder)
    {
        made = shell("ip netns add " + relay) && shell("ip netns add " + generator);
        if (!made)
            return false;
        const std::string batch = folder + "/generator.ip";
        {
            std::ofstream f(batch);
            f << "link set lo up\n";
            f << "link set " << kGeneratorLink << " up\n";
            for (int k = 0; k * kClientsPerAddress < clients; ++k)
                f << "addr add " << designClientAddress(static_cast<std::size_t>(k * kClientsPerAddress)) << "/16 dev "
                  << kGeneratorLink << "\n";
        }
        return shell("ip -n " + relay + " link add vr type veth peer name " + kGeneratorLink + " netns " + generator) &&
               shell("ip -n " + relay + " link set lo up") && shell("ip -n " + relay + " link set vr up") &&
               shell("ip -n " + relay + " addr add " + kRelayAddress + "/16 dev vr") &&
               shell("ip -n " + relay + " addr add " + kBareAddress + "/16 dev vr") &&
               shell("ip -n " + generator + " -batch " + batch);
    }
    ~DesignNetwork()
    {
        if (made) {
            shell("ip netns del " + relay + " 2>/dev/null");
            shell("ip netns del " + generator + " 2>/dev/null");
        }
    }
};

long statusField(pid_t pid, const char* field)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// User + system time of a process in clock ticks.
long cpuTicks(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15)
            stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// Under the design load the generator outweighs the relay on a small machine: the talkers and the
// probes run before everything else, so the delay measured is the relay's and not this program's.
void realTime(const Options& o)
{
    if (!o.design)
        return;
    sched_param p{};
    p.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

// The datagrams a namespace's UDP dropped for a full receive queue (RcvbufErrors).
long udpDropped(const std::string& netns)
{
    FILE* f = popen(("ip netns exec " + netns + " cat /proc/net/snmp").c_str(), "r");
    if (!f)
        return -1;
    char line[1024];
    std::vector<std::string> names, values;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "Udp:", 4) != 0)
            continue;
        std::istringstream words(line + 4);
        std::vector<std::string>& into = names.empty() ? names : values;
        for (std::string w; words >> w;)
            into.push_back(w);
    }
    pclose(f);
    for (std::size_t k = 0; k < names.size() && k < values.size(); ++k)
        if (names[k] == "RcvbufErrors")
            return std::atol(values[k].c_str());
    return -1;
}

// Drives one relay at ip with the load; listeners time every voice datagram they receive.
Result drive(const char* ip, pid_t relay, const Options& o)
{
    std::vector<int> fds(static_cast<std::size_t>(o.clients));
    std::vector<int> channelOf(fds.size());
    const int epoll = epoll_create1(0);
    const std::size_t firstProbe = fds.size() - kChannels;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        fds[i] = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in local = address(addressOfClient(i).c_str(), 0);
        bind(fds[i], reinterpret_cast<sockaddr*>(&local), sizeof local);
        // Under the design load only the probes are read: the others' queues overflow at once.
        const int size = o.design && i < firstProbe ? 1 : 256 << 10;
        setsockopt(fds[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        channelOf[i] = static_cast<int>(i % kChannels);
        epoll_event e{EPOLLIN, {.u32 = static_cast<std::uint32_t>(i)}};
        if (!o.design || i >= firstProbe)
            epoll_ctl(epoll, EPOLL_CTL_ADD, fds[i], &e);
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> measuring{false};
    std::atomic<std::uint64_t> received{0};
    std::vector<std::uint32_t> delaysUs;
    delaysUs.reserve(4'000'000);

    // Presence: every client every 20 ms, in 10 slices of the period as independent clients
    // would spread themselves.
    std::atomic<std::uint64_t> presenceSent{0};
    std::thread presence([&] {
        std::uint8_t d[kPresenceBufferBytes];
        constexpr int kSlices = 10;
        std::int64_t next = nowNs();
        for (int slice = 0; !stop; slice = (slice + 1) % kSlices) {
            for (std::size_t i = static_cast<std::size_t>(slice); i < fds.size(); i += kSlices) {
                const std::size_t n = buildPresence(d, PresenceVariant::V, static_cast<std::uint16_t>(1000 + i), "", "0.7.9");
                sockaddr_in to = address(ip, kBasePort + channelOf[i]);
                sendto(fds[i], d, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                if (measuring)
                    ++presenceSent;
            }
            next += std::int64_t{o.presenceMs} * 1'000'000 / kSlices;
            sleepUntilNs(next);
        }
    });
    // Talkers: talker t is client t, on channel t % 11, each at its own phase of the 31.25 ms
    // period. The talkers of a channel take 2 s turns with 300 ms between them, so the floor
    // passes from one to the next.
    std::atomic<std::uint64_t> voiceSent{0};
    std::thread talk([&] {
        realTime(o);
        std::uint8_t d[kVoiceDatagramBytes];
        const std::int64_t start = nowNs();
        const std::int64_t step = 31'250'000 / o.talkers;
        int perChannel[kChannels] = {};
        for (int t = 0; t < o.talkers; ++t)
            ++perChannel[t % kChannels];
        for (std::int64_t tick = 0; !stop; ++tick) {
            const int t = static_cast<int>(tick % o.talkers);
            if (o.saturate && t >= kChannels)
                continue;
            if (!o.saturate)
                sleepUntilNs(start + tick * step);
            const std::int64_t elapsedMs = (nowNs() - start) / 1'000'000;
            const int c = t % kChannels;
            const int slot = static_cast<int>((elapsedMs / 2300) % perChannel[c]);
            // The design load's one talker a channel talks without pause.
            if (!o.saturate && !o.design && (slot != t / kChannels || elapsedMs % 2300 >= 2000))
                continue;
            buildVoice(d, 1, static_cast<std::uint16_t>(1000 + t), nullptr);
            const std::int64_t stamp = nowNs();
            std::memcpy(d + 24, &stamp, sizeof stamp);
            sockaddr_in to = address(ip, kBasePort + c);
            sendto(fds[static_cast<std::size_t>(t)], d, sizeof d, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (measuring)
                ++voiceSent;
        }
    });
    // Listeners: the last client of each channel is a probe, watched by its own thread so the
    // delay measured is the relay's, not this program's queue over a thousand sockets; the
    // others are drained in bulk and only counted. The probes joined last, so they are at the
    // end of each channel's fan-out.
    const int probeEpoll = epoll_create1(0);
    for (std::size_t i = firstProbe; i < fds.size(); ++i) {
        epoll_ctl(epoll, EPOLL_CTL_DEL, fds[i], nullptr);
        epoll_event e{EPOLLIN, {.u32 = static_cast<std::uint32_t>(i)}};
        epoll_ctl(probeEpoll, EPOLL_CTL_ADD, fds[i], &e);
    }
    auto drain = [&](int poller, bool probe) {
        if (probe)
            realTime(o);
        constexpr int kBatch = 32;
        std::vector<std::uint8_t> storage(kBatch * 1024);
        iovec iov[kBatch];
        mmsghdr m[kBatch];
        while (!stop) {
            epoll_event events[256];
            const int n = epoll_wait(poller, events, 256, 50);
            for (int k = 0; k < n; ++k) {
                const int fd = fds[events[k].data.u32];
                for (;;) {
                    for (int i = 0; i < kBatch; ++i) {
                        iov[i] = {storage.data() + i * 1024, 1024};
                        m[i] = {};
                        m[i].msg_hdr.msg_iov = &iov[i];
                        m[i].msg_hdr.msg_iovlen = 1;
                    }
                    const int got = recvmmsg(fd, m, kBatch, MSG_DONTWAIT, nullptr);
                    if (got <= 0)
                        break;
                    const std::int64_t now = nowNs();
                    for (int i = 0; i < got; ++i) {
                        const std::uint8_t* b = storage.data() + i * 1024;
                        if (b[0] != 'A' || m[i].msg_len != 1024 || !measuring)
                            continue;
                        ++received;
                        if (!probe)
                            continue;
                        std::int64_t stamp;
                        std::memcpy(&stamp, b + 24, sizeof stamp);
                        delaysUs.push_back(static_cast<std::uint32_t>(std::max<std::int64_t>(0, now - stamp) / 1000));
                    }
                }
            }
        }
    };
    std::thread listen(drain, epoll, false);
    std::thread probes(drain, probeEpoll, true);
    // Everyone joins; eleven thousand joins are a few seconds of notices.
    std::this_thread::sleep_for(std::chrono::seconds(o.design ? 4 : 1));
    measuring = true;
    const long ticks0 = cpuTicks(relay);
    const std::uint64_t crossed0 = linkReceived(kGeneratorLink);
    const std::int64_t t0 = nowNs();
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    measuring = false;
    const std::int64_t t1 = nowNs();
    const std::uint64_t crossed = linkReceived(kGeneratorLink) - crossed0;
    const long cpu = cpuTicks(relay) - ticks0;
    Result r;
    r.cpuPercent = 100.0 * static_cast<double>(cpuTicks(relay) - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                   (static_cast<double>(t1 - t0) / 1e9);
    r.rssKb = statusField(relay, "VmRSS:");
    r.hwmKb = statusField(relay, "VmHWM:");
    stop = true;
    presence.join();
    talk.join();
    listen.join();
    probes.join();
    close(probeEpoll);
    for (int fd : fds)
        close(fd);
    close(epoll);
    r.voiceSent = voiceSent;
    const double seconds = static_cast<double>(t1 - t0) / 1e9;
    r.relayedPerSecond = static_cast<double>(o.design ? crossed : received.load()) / seconds;
    r.presencePerSecond = static_cast<double>(presenceSent) / seconds;
    if (r.relayedPerSecond > 0)
        r.cpuSecondsPerMillion = static_cast<double>(cpu) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                                 (r.relayedPerSecond * seconds / 1e6);
    if (!delaysUs.empty()) {
        std::sort(delaysUs.begin(), delaysUs.end());
        r.p50Us = delaysUs[delaysUs.size() / 2];
        r.p99Us = delaysUs[delaysUs.size() * 99 / 100];
        r.maxUs = delaysUs.back();
    }
    return r;
}

// "login ADDRESS ACCOUNT" for every client on the operator socket, each answered "ok".
bool reportLogins(const std::string& ctl, int clients)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A path beside the server's socket: an abstract name is not seen from another network
    // namespace, where the design load's server runs.
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    std::snprintf(self.sun_path, sizeof self.sun_path, "%s.reply", ctl.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0)
        return false;
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_un server{};
    server.sun_family = AF_UNIX;
    std::snprintf(server.sun_path, sizeof server.sun_path, "%s", ctl.c_str());
    bool fine = true;
    for (int i = 0; i < clients && fine; ++i) {
        const std::string line = "login " + addressOfClient(static_cast<std::size_t>(i)) + " " + std::to_string(1000 + i);
        char reply[128];
        fine = sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server) > 0 &&
               recv(fd, reply, sizeof reply, 0) >= 2 && std::strncmp(reply, "ok", 2) == 0;
    }
    close(fd);
    return fine;
}

// Whether the server's --help names option (an older server may not have it).
bool serverHasOption(const std::string& server, const char* option)
{
    const std::string command = "'" + server + "' --help 2>/dev/null";
    FILE* help = popen(command.c_str(), "r");
    if (!help)
        return false;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, help))
        text += buffer;
    pclose(help);
    return text.find(option) != std::string::npos;
}

void printDesign(const char* name, const Result& r, int seconds, long relayDropped)
{
    constexpr double kDesign = 11.0 * 1023 * 32;
    std::printf("%-22s relayed %7.0f/s (%5.1f%% of the design's %.0f)  delay p50 %6.0f us  p99 %7.0f us  max %7.0f us"
                "  CPU %4.0f%% of a core  %5.2f CPU s per million\n"
                "%-22s sent to it: voice %4.0f/s, presence %6.0f/s (design 352 and 563,200); its receive queues "
                "dropped %ld  RSS %ld kB\n",
                name, r.relayedPerSecond, 100.0 * r.relayedPerSecond / kDesign, kDesign, r.p50Us, r.p99Us, r.maxUs,
                r.cpuPercent, r.cpuSecondsPerMillion, "", static_cast<double>(r.voiceSent) / seconds,
                r.presencePerSecond, relayDropped, r.rssKb);
}

std::string loadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

void print(const char* name, const Result& r, int seconds)
{
    std::printf("%-16s relayed %9.0f/s  (talker datagrams %6.0f/s)  delay p50 %6.0f us  p99 %6.0f us  max %7.0f us"
                "  RSS %5ld kB  peak %5ld kB  CPU %3.0f%%\n",
                name, r.relayedPerSecond, static_cast<double>(r.voiceSent) / seconds, r.p50Us, r.p99Us, r.maxUs,
                r.rssKb, r.hwmKb, r.cpuPercent);
}

void waitForSocket(const std::string& path)
{
    for (int i = 0; i < 3000; ++i) {
        struct stat st{};
        if (stat(path.c_str(), &st) == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int runDesignLoad(const Options& o, const std::string& folder, const std::string& ctl)
{
    // The folder goes on every way out, after the namespaces.
    struct FolderGone {
        std::string path;
        ~FolderGone() { std::filesystem::remove_all(path); }
    } folderGone{folder};
    DesignNetwork net;
    if (!net.make(o.clients, folder)) {
        std::fprintf(stderr, "voice_load: cannot make the network namespaces (root needed)\n");
        return 1;
    }
    cpu_set_t cores;
    sched_getaffinity(0, sizeof cores, &cores);
    std::printf("machine: %d cores; load average before %s\n", CPU_COUNT(&cores), loadAverage().c_str());
    setenv("XDG_STATE_HOME", folder.c_str(), 1);
    std::vector<std::string> args = {o.server, "--bind", kRelayAddress, "--control-socket", ctl, "--stats-interval", "0"};
    if (o.threads > 0)
        args.insert(args.end(), {"--threads", std::to_string(o.threads)});
    std::vector<char*> argvServer;
    for (auto& a : args)
        argvServer.push_back(a.data());
    argvServer.push_back(nullptr);
    const pid_t server = fork();
    if (server == 0) {
        if (!enterNamespace(net.relay))
            _exit(126);
        execv(argvServer[0], argvServer.data());
        _exit(127);
    }
    waitForSocket(ctl);
    const std::int64_t loginStart = nowNs();
    if (!reportLogins(ctl, o.clients)) {
        std::fprintf(stderr, "voice_load: the server did not take the logins\n");
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        return 1;
    }
    std::printf("%d logins reported in %.2f s\n", o.clients, static_cast<double>(nowNs() - loginStart) / 1e9);
    // This thread, and every thread it starts from now on, is the generator.
    if (!enterNamespace(net.generator)) {
        std::fprintf(stderr, "voice_load: cannot enter %s\n", net.generator.c_str());
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        return 1;
    }
    // A relay's result, and what its receive queues dropped meanwhile.
    const auto measure = [&](const char* ip, pid_t relay, long& dropped) {
        const long before = udpDropped(net.relay);
        const Result r = drive(ip, relay, o);
        dropped = udpDropped(net.relay) - before;
        return r;
    };
    long oursDropped = 0, bareDropped = 0;
    const Result ours = measure(kRelayAddress, server, oursDropped);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    const pid_t bare = fork();
    if (bare == 0) {
        close(pipeFds[0]);
        if (!enterNamespace(net.relay))
            _exit(126);
        runBareForwarder(kBareAddress, pipeFds[1]);
        _exit(0);
    }
    close(pipeFds[1]);
    char ready = 0;
    if (read(pipeFds[0], &ready, 1) != 1)
        return 1;
    const Result baseline = measure(kBareAddress, bare, bareDropped);
    kill(bare, SIGKILL);
    waitpid(bare, nullptr, 0);

    const std::string name = o.threads > 0 ? "server, " + std::to_string(o.threads) + " thread" + (o.threads > 1 ? "s" : "")
                                           : std::string("server, default threads");
    printDesign(name.c_str(), ours, o.seconds, oursDropped);
    printDesign("bare forwarder", baseline, o.seconds, bareDropped);
    std::printf("load average after %s\n", loadAverage().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--server")
            o.server = argv[i + 1];
        else if (a == "--clients")
            o.clients = std::clamp(std::atoi(argv[i + 1]), 2, 10000);
        else if (a == "--talkers")
            o.talkers = std::clamp(std::atoi(argv[i + 1]), 1, 1000);
        else if (a == "--saturate")
            o.saturate = std::atoi(argv[i + 1]) != 0;
        else if (a == "--admission")
            o.admission = argv[i + 1];
        else if (a == "--presence-ms")
            o.presenceMs = std::clamp(std::atoi(argv[i + 1]), 1, 1500);
        else if (a == "--design")
            o.design = std::atoi(argv[i + 1]) != 0;
        else if (a == "--threads")
            o.threads = std::clamp(std::atoi(argv[i + 1]), 0, 11);
        else if (a == "--seconds")
            o.seconds = std::clamp(std::atoi(argv[i + 1]), 1, 60);
        else {
            std::fprintf(stderr, "usage: voice_load [--server PATH] [--clients N] [--talkers N] [--seconds S] [--saturate 0|1]"
                         " [--admission login|open] [--design 0|1] [--threads N] [--presence-ms MS]\n");
            return 2;
        }
    }
    if (o.design) {
        o.clients = kChannels * 1024;
        o.talkers = kChannels;
        o.admission = "login";
        addressOfClient = designClientAddress;
    }
    o.talkers = std::min(o.talkers, o.clients);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    signal(SIGPIPE, SIG_IGN);

    std::printf("%d clients (presence every %d ms), %d talkers (voice every 31.25 ms), %d s per relay\n", o.clients,
                o.presenceMs, o.talkers, o.seconds);

    char folder[] = "/tmp/tamovox-voice-bench-XXXXXX";
    const std::string ctl = std::string(mkdtemp(folder)) + "/ctl";
    if (o.design)
        return runDesignLoad(o, folder, ctl);

    // Our server on 127.0.0.50.
    // Its state in the bench's folder (an older build without a state folder ignores the variable).
    setenv("XDG_STATE_HOME", folder, 1);
    std::vector<std::string> args = {o.server, "--bind", "127.0.0.50", "--control-socket", ctl, "--stats-interval", "0",
                                     "--admission", o.admission};
    if (o.saturate && serverHasOption(o.server, "--talker-rate"))
        args.insert(args.end(), {"--talker-rate", "1000000"});
    std::vector<char*> argvServer;
    for (auto& a : args)
        argvServer.push_back(a.data());
    argvServer.push_back(nullptr);
    auto pin = [](int cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    };
    const pid_t server = fork();
    if (server == 0) {
        if (o.saturate)
            pin(1);
        execv(argvServer[0], argvServer.data());
        _exit(127);
    }
    if (o.saturate)
        pin(0);
    for (int i = 0; i < 500; ++i) {
        struct stat st{};
        if (stat(ctl.c_str(), &st) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (o.admission == "login" && !reportLogins(ctl, o.clients)) {
        std::fprintf(stderr, "voice_load: the server did not take the logins\n");
        kill(server, SIGTERM);
        return 1;
    }
    const Result ours = drive("127.0.0.50", server, o);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(folder);

    // The bare forwarder on 127.0.0.51, in its own process like the server.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    const pid_t bare = fork();
    if (bare == 0) {
        if (o.saturate)
            pin(1);
        close(pipeFds[0]);
        runBareForwarder("127.0.0.51", pipeFds[1]);
        _exit(0);
    }
    char ready = 0;
    if (read(pipeFds[0], &ready, 1) != 1)
        return 1;
    const Result baseline = drive("127.0.0.51", bare, o);
    kill(bare, SIGKILL);
    waitpid(bare, nullptr, 0);

    print(o.admission == "login" ? "server (login)" : "server (open)", ours, o.seconds);
    print("bare forwarder", baseline, o.seconds);
    std::printf("throughput ratio %.2f\n", baseline.relayedPerSecond > 0 ? ours.relayedPerSecond / baseline.relayedPerSecond : 0.0);
    return 0;
}
