#include "server_loop.h"

#include "batch_sockets.h"
#include "operator_socket.h"
#include "opus_stream.h"
#include "relay.h"
#include "relay_thread.h"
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

// epoll tags of the control thread.
constexpr std::uint32_t kTagTimer = 200;
constexpr std::uint32_t kTagSignal = 201;
constexpr std::uint32_t kTagAdmin = 202;
constexpr std::uint32_t kTagOperatorListener = 203;
constexpr std::uint32_t kTagLogin = 204;
constexpr std::uint32_t kTagLoginListener = 205;
constexpr std::uint32_t kTagStreamLoads = 206;
constexpr std::uint32_t kTagOperatorConnection = 300;  // + slot
constexpr std::uint32_t kTagLoginConnection = 400;     // + slot
constexpr long kHousekeepingMs = 100;
// How long an operator's login or order may wait for every relay thread to have it in force; a
// thread that takes longer is stuck, and the reply says so.
constexpr int kRelayAnswerMs = 5000;

// The control thread: signals, the operator and login sockets, stream loads and the state folder.
// Its RelayState holds only the logins and orders, the copies every relay thread is sent.
struct Server {
    Options options;
    Descriptor epoll;
    Descriptor timer;    // timerfd, every kHousekeepingMs
    Descriptor signals;  // signalfd for SIGINT and SIGTERM
    OperatorSockets operators;
    OperatorSockets logins;  // login lines only, for the web server
    RelayState state;
    std::vector<std::unique_ptr<RelayThread>> relays;
    StreamLoader loader;
    std::vector<std::string> madePaths;  // the sockets this run made, gone at its end
    std::uint64_t streamRequests = 0;  // numbers each stream and stop request
    std::uint64_t latestRequest[kChannels] = {};  // per channel: only its load may start
    std::int64_t lastStatsMs = 0;
    StateKeeper keeper;
};

RelayThread& ownerOf(Server& s, int channel)
{
    return *s.relays[static_cast<std::size_t>(voice::ownerOf(channel, static_cast<int>(s.relays.size())))];
}

// Sends a command to every relay thread and waits until each has it in force.
bool tellEveryRelay(Server& s, const Command& command)
{
    std::vector<std::uint64_t> tickets;
    for (auto& r : s.relays)
        tickets.push_back(r->mailbox.post(command));
    bool done = true;
    for (std::size_t k = 0; k < s.relays.size(); ++k)
        done = s.relays[k]->mailbox.waitDone(tickets[k], kRelayAnswerMs) && done;
    return done;
}

void logCounters(Server& s, const char* when)
{
    Counters c;
    std::uint64_t sendDropped = 0;
    std::size_t members = 0, sources = 0;
    for (auto& r : s.relays) {
        std::lock_guard<std::mutex> hold(r->figuresLock);
        c += r->figures.counters;
        sendDropped += r->figures.sendDropped;
        members += r->figures.members;
        sources += r->figures.sources;
    }
    auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    logLine("%s: received %llu, relayed %llu, notices %llu, replies %llu, malformed %llu, rate-limited %llu, "
            "not logged in %llu, not a member %llu, refused %llu, floor busy %llu, over talker rate %llu, "
            "replies over budget %llu, send dropped %llu, members %zu, logins %zu, sources %zu",
            when, n(c.received), n(c.relayed), n(c.notices), n(c.replies), n(c.malformed), n(c.rateLimited),
            n(c.notLoggedIn), n(c.notMember), n(c.refused), n(c.floorBusy), n(c.overTalkerRate), n(c.repliesDropped),
            n(sendDropped), members, s.state.logins.loggedInMs.size(), sources);
}

void stopStreamOn(Server& s, int channel)
{
    Command stop;
    stop.kind = Command::Kind::StopStream;
    stop.channel = channel;
    ownerOf(s, channel).mailbox.post(std::move(stop));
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
        // In force on every relay thread (the reply waits for them all), and acknowledged only
        // once on disk.
        Command order;
        order.kind = Command::Kind::Order;
        order.account = static_cast<std::uint16_t>(r.account);
        order.order = r.order;
        const bool inForce = tellEveryRelay(s, order);
        if (const std::string error = s.keeper.saveOrders(s.state); !error.empty()) {
            logLine("state: orders not written: %s", error.c_str());
            return "error: the order is in force but not written to the state folder, so a restart would lose it (" +
                   error + "); it is tried again every 100 ms";
        }
        if (!inForce)
            return "error: the order is written, but a relay thread has not taken it yet; it will when it answers again";
        return "ok " + r.order + " " + std::to_string(r.account);
    }
    case AdminKind::Login: {
        in_addr address{htonl(r.ip)};
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address, text, sizeof text);
        const std::string reply = std::string("ok login ") + text + " " + std::to_string(r.account);
        if (r.ageSeconds * 1000LL >= s.state.logins.ttlMs)
            return reply + " (older than the login ttl: not kept)";
        Command login;
        login.kind = Command::Kind::Login;
        login.ip = r.ip;
        login.account = static_cast<std::uint16_t>(r.account);
        login.atMs = nowMs() - r.ageSeconds * 1000LL;
        if (recordLogin(s.state.logins, login.ip, login.account, login.atMs))
            s.keeper.loginsChanged();
        // Acknowledged once every relay thread admits it: the client's next datagram may come at once.
        if (!tellEveryRelay(s, login))
            return "error: a relay thread has not taken the login yet; it will when it answers again";
        return reply;
    }
    case AdminKind::Stop:
        s.latestRequest[r.channel] = ++s.streamRequests;
        s.loader.cancel(r.channel, s.latestRequest[r.channel]);
        stopStreamOn(s, r.channel);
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
        stopStreamOn(s, r.channel);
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
        if (!error.empty()) {
            logLine("operator: cannot stream %s to channel %d: %s", load.path.c_str(), load.channel, error.c_str());
            continue;
        }
        // The channel's relay thread encodes and sends it, and says when it starts.
        Command start;
        start.kind = Command::Kind::StartStream;
        start.channel = load.channel;
        start.pcm = std::move(load.pcm);
        start.path = load.path;
        start.talkerId = static_cast<std::uint16_t>(s.options.talkerId);
        ownerOf(s, load.channel).mailbox.post(std::move(start));
    }
}

// Housekeeping: expired logins go, the state folder is kept, the counters logged.
void onTimer(Server& s)
{
    const std::int64_t now = nowMs();
    forgetExpiredLogins(s.state.logins, now);
    s.keeper.tick(s.state, now, unixNowMs());
    if (s.options.statsSeconds > 0 && now - s.lastStatsMs >= s.options.statsSeconds * 1000LL) {
        s.lastStatsMs = now;
        logCounters(s, "counters");
    }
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
    for (auto& r : s.relays)
        r->sockets->wildcard = address.s_addr == htonl(INADDR_ANY);
    for (int c = 0; c < kChannels; ++c) {
        const int channelPort = kFirstChannelPort + s.options.portOffset + c;
        const int controlPort = channelPort + kControlPortOffset;
        BatchSockets& sockets = *ownerOf(s, c).sockets;
        sockets.channelFds[c].fd = openUdp(address, channelPort);
        if (sockets.channelFds[c].fd < 0) {
            logLine("cannot listen on %s:%d: %s", s.options.bindAddress.c_str(), channelPort, std::strerror(errno));
            return 1;
        }
        sockets.controlFds[c].fd = openUdp(address, controlPort);
        if (sockets.controlFds[c].fd < 0) {
            logLine("cannot listen on %s:%d: %s", s.options.bindAddress.c_str(), controlPort, std::strerror(errno));
            return 1;
        }
    }
    for (auto& r : s.relays)
        if (!prepareRelayThread(*r))
            return 1;
    const sigset_t mask = stopSignals();
    s.signals.fd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (s.signals.fd < 0) {
        logLine("signalfd: %s", std::strerror(errno));
        return 1;
    }
    // Without it no login expires and the state folder is not kept.
    s.timer.fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec period{};
    period.it_interval.tv_nsec = kHousekeepingMs * 1000000L;
    period.it_value.tv_nsec = kHousekeepingMs * 1000000L;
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
    const SocketBuffers granted = grantedBuffers(s.relays[0]->sockets->channelFds[0].fd);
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
    for (int k = 0; k < options.threads; ++k) {
        s.relays.push_back(std::make_unique<RelayThread>());
        s.relays.back()->index = k;
        s.relays.back()->all = &s.relays;
    }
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
    // Each relay thread starts from the logins and orders read from the state folder.
    for (auto& r : s.relays) {
        r->state.admission = s.state.admission;
        r->state.talkerVoicePerSecond = s.state.talkerVoicePerSecond;
        r->state.logins = s.state.logins;
        r->state.orders = s.state.orders;
        r->state.sharesMembership = s.relays.size() > 1;
        startRelayThread(*r);
    }
    logLine("%zu relay thread%s", s.relays.size(), s.relays.size() > 1 ? "s, the channels shared among them" : "");

    const RunCommand run = [&s](const std::string& line) { return runAdmin(s, line, false); };
    const RunCommand runLogin = [&s](const std::string& line) { return runAdmin(s, line, true); };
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
            if (tag == kTagTimer) {
                std::uint64_t expirations = 0;
                if (read(s.timer.fd, &expirations, sizeof expirations) == sizeof expirations)
                    onTimer(s);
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
    for (auto& r : s.relays) {
        r->mailbox.post(Command{});  // Stop
        r->thread.join();
    }
    s.keeper.finish(s.state, nowMs(), unixNowMs());
    logCounters(s, "at exit");
    s.loader.stop();
    removeSockets();
    return exitCode;
}

}  // namespace tamovox::voice
