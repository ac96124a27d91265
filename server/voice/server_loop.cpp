#include "server_loop.h"

#include "batch_sockets.h"
#include "operator_socket.h"
#include "opus_stream.h"
#include "relay.h"
#include "server_log.h"
#include "state_keeper.h"
#include "stream_loader.h"

#include "protocol/channels.h"
#include "protocol/datagrams.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tamovox::voice {
namespace {

// epoll tags: a channel's own index for its channel port, then these.
constexpr std::uint32_t kTagControl = 100;  // + channel
constexpr std::uint32_t kTagTimer = 200;
constexpr std::uint32_t kTagSignal = 201;
constexpr std::uint32_t kTagAdmin = 202;
constexpr std::uint32_t kTagOperatorListener = 203;
constexpr std::uint32_t kTagLogin = 204;
constexpr std::uint32_t kTagLoginListener = 205;
constexpr std::uint32_t kTagStreamLoads = 206;
constexpr std::uint32_t kTagOperatorConnection = 300;  // + slot
constexpr std::uint32_t kTagLoginConnection = 400;     // + slot
constexpr int kHousekeepingTicks = 5;  // 100 ms
constexpr int kMaxCatchUpFrames = 5;

struct Server {
    Options options;
    Descriptor epoll;
    Descriptor timer;    // timerfd, every kStreamFrameMs
    Descriptor signals;  // signalfd for SIGINT and SIGTERM
    OperatorSockets operators;
    OperatorSockets logins;  // login lines only, for the web server
    RelayState state;
    Outbox out;
    OpusStream streams[kChannels];
    StreamLoader loader;
    std::vector<std::string> madePaths;  // the sockets this run made, gone at its end
    std::uint64_t streamRequests = 0;  // numbers each stream and stop request
    std::uint64_t latestRequest[kChannels] = {};  // per channel: only its load may start
    std::int64_t lastStatsMs = 0;
    BatchSockets sockets;
    StateKeeper keeper;
};

void logCounters(const Server& s, const char* when)
{
    const Counters& c = s.state.counters;
    auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    logLine("%s: received %llu, relayed %llu, notices %llu, replies %llu, malformed %llu, rate-limited %llu, "
            "not logged in %llu, not a member %llu, refused %llu, floor busy %llu, over talker rate %llu, "
            "replies over budget %llu, send dropped %llu, members %zu, logins %zu, sources %zu",
            when, n(c.received), n(c.relayed), n(c.notices), n(c.replies), n(c.malformed), n(c.rateLimited),
            n(c.notLoggedIn), n(c.notMember), n(c.refused), n(c.floorBusy), n(c.overTalkerRate), n(c.repliesDropped),
            n(s.sockets.sendDropped), s.state.members.size(), s.state.logins.loggedInMs.size(),
            s.state.sources.addresses());
}

std::string runAdmin(Server& s, const std::string& line, bool loginOnly)
{
    const AdminRequest r = parseAdminRequest(line);
    if (loginOnly && r.kind != AdminKind::Login)
        return "error: this socket takes only login lines";
    switch (r.kind) {
    case AdminKind::Invalid: return "error: " + r.error;
    case AdminKind::Order: {
        setOrder(s.state, static_cast<std::uint16_t>(r.account), r.order.c_str());
        logLine("operator: account %d %s", r.account, r.order.c_str());
        // Acknowledged only once on disk; in force at once all the same.
        if (const std::string error = s.keeper.saveOrders(s.state); !error.empty()) {
            logLine("state: orders not written: %s", error.c_str());
            return "error: the order is in force but not written to the state folder, so a restart would lose it (" +
                   error + "); it is tried again every 100 ms";
        }
        return "ok " + r.order + " " + std::to_string(r.account);
    }
    case AdminKind::Login: {
        in_addr address{htonl(r.ip)};
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address, text, sizeof text);
        const std::string reply = std::string("ok login ") + text + " " + std::to_string(r.account);
        if (r.ageSeconds * 1000LL >= s.state.logins.ttlMs)
            return reply + " (older than the login ttl: not kept)";
        if (recordLogin(s.state.logins, r.ip, static_cast<std::uint16_t>(r.account), nowMs() - r.ageSeconds * 1000LL))
            s.keeper.loginsChanged();
        return reply;
    }
    case AdminKind::Stop:
        s.latestRequest[r.channel] = ++s.streamRequests;
        s.loader.cancel(r.channel, s.latestRequest[r.channel]);
        stopStream(s.streams[r.channel]);
        return "ok stopped channel " + std::to_string(r.channel);
    case AdminKind::Stream: {
        // Checked here on one open descriptor; read by the loader, never on this loop.
        StreamJob job;
        double seconds = 0;
        std::string error;
        if (!openStreamFile(r.path, job, seconds, error))
            return "error: " + error;
        job.channel = r.channel;
        job.generation = s.latestRequest[r.channel] = ++s.streamRequests;
        stopStream(s.streams[r.channel]);
        s.loader.submit(std::move(job));
        logLine("operator: loading %s (%.1f s) for channel %d", r.path.c_str(), seconds, r.channel);
        char text[96];
        std::snprintf(text, sizeof text, "ok streaming %.1f s to channel %d", seconds, r.channel);
        return text;
    }
    }
    return "error: unknown command";
}

// Loads the loader finished: each starts its channel's stream, unless a later request came.
void startLoadedStreams(Server& s)
{
    for (StreamLoad& load : s.loader.take()) {
        if (load.generation != s.latestRequest[load.channel])
            continue;
        std::string error = load.error;
        if (load.pcm.empty() && error.empty())
            error = "no sound";
        if (error.empty() &&
            startStream(s.streams[load.channel], std::move(load.pcm), static_cast<std::uint16_t>(s.options.talkerId), error)) {
            const double seconds = static_cast<double>(s.streams[load.channel].pcm.size() / 2) / kStreamRate;
            logLine("operator: streaming %s (%.1f s) to channel %d", load.path.c_str(), seconds, load.channel);
        } else {
            logLine("operator: cannot stream %s to channel %d: %s", load.path.c_str(), load.channel, error.c_str());
        }
    }
}

void onTimer(Server& s, std::uint64_t expirations, int& ticks)
{
    const int frames = static_cast<int>(std::min<std::uint64_t>(expirations, kMaxCatchUpFrames));
    for (int c = 0; c < kChannels; ++c) {
        for (int f = 0; f < frames && s.streams[c].active; ++f) {
            std::uint8_t datagram[kOpusDatagramMaxBytes];
            const std::size_t n = nextOpusDatagram(s.streams[c], datagram);
            if (n == 0) {
                logLine("stream on channel %d ended", c);
                break;
            }
            sendToChannel(s.state, c, Endpoint{}, std::span<const std::uint8_t>(datagram, n), s.out);
        }
    }
    ticks += static_cast<int>(expirations);
    if (ticks >= kHousekeepingTicks) {
        ticks = 0;
        const std::int64_t now = nowMs();
        expireMembers(s.state, now);
        s.keeper.tick(s.state, now, unixNowMs());
        if (s.options.statsSeconds > 0 && now - s.lastStatsMs >= s.options.statsSeconds * 1000LL) {
            s.lastStatsMs = now;
            logCounters(s, "counters");
        }
    }
    flushNotices(s.state, s.out);
    flush(s.sockets, s.out);
}

sigset_t stopSignals()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    return mask;
}

// A descriptor the loop does not watch would never be served: false after logging.
bool watch(const Server& s, int fd, std::uint32_t tag, const std::string& what)
{
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = tag;
    if (epoll_ctl(s.epoll.fd, EPOLL_CTL_ADD, fd, &e) == 0)
        return true;
    logLine("epoll: cannot watch the %s: %s", what.c_str(), std::strerror(errno));
    return false;
}

// Everything the loop serves, opened and watched; the exit code when something cannot be.
int openAll(Server& s)
{
    in_addr address{};
    if (inet_pton(AF_INET, s.options.bindAddress.c_str(), &address) != 1) {
        logLine("--bind %s is not an IPv4 address", s.options.bindAddress.c_str());
        return 2;
    }
    s.epoll.fd = epoll_create1(EPOLL_CLOEXEC);
    if (s.epoll.fd < 0) {
        logLine("epoll: %s", std::strerror(errno));
        return 1;
    }
    s.sockets.wildcard = address.s_addr == htonl(INADDR_ANY);
    for (int c = 0; c < kChannels; ++c) {
        const int channelPort = kFirstChannelPort + s.options.portOffset + c;
        const int controlPort = channelPort + kControlPortOffset;
        s.sockets.channelFds[c].fd = openUdp(address, channelPort);
        if (s.sockets.channelFds[c].fd < 0) {
            logLine("cannot listen on %s:%d: %s", s.options.bindAddress.c_str(), channelPort, std::strerror(errno));
            return 1;
        }
        s.sockets.controlFds[c].fd = openUdp(address, controlPort);
        if (s.sockets.controlFds[c].fd < 0) {
            logLine("cannot listen on %s:%d: %s", s.options.bindAddress.c_str(), controlPort, std::strerror(errno));
            return 1;
        }
        const auto tag = static_cast<std::uint32_t>(c);
        if (!watch(s, s.sockets.channelFds[c].fd, tag, "port " + std::to_string(channelPort)) ||
            !watch(s, s.sockets.controlFds[c].fd, kTagControl + tag, "port " + std::to_string(controlPort)))
            return 1;
    }
    const sigset_t mask = stopSignals();
    s.signals.fd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (s.signals.fd < 0) {
        logLine("signalfd: %s", std::strerror(errno));
        return 1;
    }
    // Without the tick no stream advances and no silent member ever leaves.
    s.timer.fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec period{};
    period.it_interval.tv_nsec = kStreamFrameMs * 1000000L;
    period.it_value.tv_nsec = kStreamFrameMs * 1000000L;
    if (s.timer.fd < 0 || timerfd_settime(s.timer.fd, 0, &period, nullptr) != 0) {
        logLine("timerfd: %s", std::strerror(errno));
        return 1;
    }
    if (!watch(s, s.signals.fd, kTagSignal, "signal descriptor") || !watch(s, s.timer.fd, kTagTimer, "timer"))
        return 1;
    if (std::string error; !checkControlFolder(s.options.controlSocket, true, error)) {
        logLine("control socket: %s", error.c_str());
        return 1;
    }
    struct SocketToOpen {
        const std::string& path;
        int type;
        mode_t mode;
        Descriptor& fd;
        std::uint32_t tag;
        const char* what;
    };
    // The login sockets are for the web server's user, who may be another one of the group; the
    // operator's are the owner's unless told otherwise.
    const mode_t operatorMode = s.options.controlAccess == ControlAccess::Group ? 0660 : 0600;
    const SocketToOpen sockets[] = {
        {s.options.controlSocket, SOCK_DGRAM, operatorMode, s.operators.datagrams, kTagAdmin, "control socket"},
        {s.options.controlStream, SOCK_STREAM, operatorMode, s.operators.listener, kTagOperatorListener, "control stream"},
        {s.options.loginSocket, SOCK_DGRAM, 0660, s.logins.datagrams, kTagLogin, "login socket"},
        {s.options.loginStream, SOCK_STREAM, 0660, s.logins.listener, kTagLoginListener, "login stream"},
    };
    for (const SocketToOpen& o : sockets) {
        if (o.path.empty())
            continue;
        o.fd.fd = openOperatorSocket(o.path, o.type, o.mode);
        if (o.fd.fd < 0)
            return 1;
        s.madePaths.push_back(o.path);
        if (!watch(s, o.fd.fd, o.tag, o.what))
            return 1;
    }
    const int loads = s.loader.start();
    if (loads < 0 || !watch(s, loads, kTagStreamLoads, "stream loader")) {
        logLine("stream loader: %s", std::strerror(errno));
        return 1;
    }
    return 0;
}

// Says what the kernel granted of the socket buffers asked for: a cap it imposes in silence
// (net.core.rmem_max, wmem_max) shows up here rather than as losses under load.
void logSocketBuffers(const Server& s)
{
    const SocketBuffers granted = grantedBuffers(s.sockets.channelFds[0].fd);
    const int asked = kSocketBufferBytes / 1024;
    logLine("socket buffers: receive %d KB, send %d KB granted of %d KB asked%s", granted.receiveBytes / 1024,
            granted.sendBytes / 1024, asked,
            granted.receiveBytes < kSocketBufferBytes || granted.sendBytes < kSocketBufferBytes
                ? " (the kernel's cap: raise net.core.rmem_max and wmem_max, or give the server CAP_NET_ADMIN)"
                : "");
}

}  // namespace

int runServer(const Options& options)
{
    auto server = std::make_unique<Server>();  // large receive buffers: not on the stack
    Server& s = *server;
    s.options = options;
    s.state.admission = options.admission;
    s.state.logins.ttlMs = options.loginTtlSeconds * 1000LL;
    s.state.talkerVoicePerSecond = options.talkerRate;
    // Blocked before any thread starts, so that they all leave the signals to the loop's signalfd.
    const sigset_t mask = stopSignals();
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Before any socket: a second server on this folder must not take the first one's sockets.
    if (std::string error; !s.keeper.open(options.stateFolder, error) ||
                           !s.keeper.load(s.state, nowMs(), unixNowMs(), error)) {
        logLine("state folder: %s", error.c_str());
        return 1;
    }
    const int opened = openAll(s);
    const auto removeSockets = [&s] {
        for (const std::string& path : s.madePaths)
            unlink(path.c_str());
    };
    if (opened != 0) {
        removeSockets();
        return opened;
    }
    logSocketBuffers(s);
    if (options.admission == AdmissionMode::Open)
        logLine("warning: --admission open: anyone who can reach the ports is a member under any account, and "
                "forged sources can aim the relay at others; use it on a closed network only");
    else
        logLine("admission by login: members only from addresses the web server reports (login ttl %d s)",
                options.loginTtlSeconds);
    if (!s.options.controlStream.empty())
        logLine("operator stream socket %s", s.options.controlStream.c_str());
    if (!s.options.loginSocket.empty() || !s.options.loginStream.empty())
        logLine("login sockets (login lines only): %s%s%s", s.options.loginSocket.c_str(),
                s.options.loginSocket.empty() || s.options.loginStream.empty() ? "" : ", ", s.options.loginStream.c_str());
    logLine("listening on %s, channel ports %d-%d, control ports %d-%d, operator socket %s",
            s.options.bindAddress.c_str(), kFirstChannelPort + s.options.portOffset,
            kFirstChannelPort + s.options.portOffset + kChannels - 1,
            kFirstChannelPort + kControlPortOffset + s.options.portOffset,
            kFirstChannelPort + kControlPortOffset + s.options.portOffset + kChannels - 1,
            s.options.controlSocket.c_str());
    s.lastStatsMs = nowMs();

    const RunCommand run = [&s](const std::string& line) { return runAdmin(s, line, false); };
    const RunCommand runLogin = [&s](const std::string& line) { return runAdmin(s, line, true); };
    int ticks = 0;
    int exitCode = 0;
    bool running = true;
    while (running) {
        epoll_event events[32];
        const int n = epoll_wait(s.epoll.fd, events, 32, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            logLine("epoll: %s", std::strerror(errno));
            exitCode = 1;  // the service manager must see that the relay died
            break;
        }
        for (int k = 0; k < n; ++k) {
            const std::uint32_t tag = events[k].data.u32;
            if (tag < kChannels) {
                receiveFrom(s.sockets, PortKind::Channel, static_cast<int>(tag), s.state, s.out);
            } else if (tag >= kTagControl && tag < kTagControl + kChannels) {
                receiveFrom(s.sockets, PortKind::Control, static_cast<int>(tag - kTagControl), s.state, s.out);
            } else if (tag == kTagTimer) {
                std::uint64_t expirations = 0;
                if (read(s.timer.fd, &expirations, sizeof expirations) == sizeof expirations)
                    onTimer(s, expirations, ticks);
            } else if (tag == kTagAdmin) {
                serveDatagrams(s.operators, run);
            } else if (tag == kTagOperatorListener) {
                acceptConnection(s.operators, s.epoll.fd, kTagOperatorConnection);
            } else if (tag >= kTagOperatorConnection && tag < kTagOperatorConnection + kMaxOperatorConnections) {
                serveConnection(s.operators, static_cast<int>(tag - kTagOperatorConnection), run);
            } else if (tag == kTagLogin) {
                serveDatagrams(s.logins, runLogin);
            } else if (tag == kTagLoginListener) {
                acceptConnection(s.logins, s.epoll.fd, kTagLoginConnection);
            } else if (tag >= kTagLoginConnection && tag < kTagLoginConnection + kMaxOperatorConnections) {
                serveConnection(s.logins, static_cast<int>(tag - kTagLoginConnection), runLogin);
            } else if (tag == kTagStreamLoads) {
                startLoadedStreams(s);
            } else if (tag == kTagSignal) {
                signalfd_siginfo info{};
                if (read(s.signals.fd, &info, sizeof info) == sizeof info) {
                    logLine("signal %u: stopping", info.ssi_signo);
                    running = false;
                }
            }
        }
    }
    s.keeper.finish(s.state, nowMs(), unixNowMs());
    logCounters(s, "at exit");
    s.loader.stop();
    removeSockets();
    return exitCode;
}

}  // namespace tamovox::voice
