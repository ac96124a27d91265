/*
 * Runs one relay thread's event loop. A single epoll wait covers its channel and control sockets,
 * a periodic timer and a mailbox eventfd, and the tag stored in each epoll event tells them apart.
 * Socket datagrams go through receiveFrom into the thread's own RelayState and Outbox. The timer
 * drives operator streams, housekeeping every kHousekeepingTicks expirations, notices and the send
 * flush. Other threads reach it only through Mailbox, whose post/take/done/waitDone tickets let a
 * poster wait until its command has been applied, and after each step that can change membership,
 * shareChanges posts this thread's joins and leaves to every other thread.
 */
#include "relay_thread.h"

#include "server_log.h"

#include "protocol/datagrams.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace tamovox::voice {

namespace {

// epoll tags: a channel's own index for its channel port, then these.
constexpr std::uint32_t kTagControl = 100;  // + channel
constexpr std::uint32_t kTagTimer = 200;
constexpr std::uint32_t kTagMailbox = 201;
constexpr int kHousekeepingTicks = 5;  // 100 ms
// Caps the stream frames sent for one timer read, so a thread that fell many periods behind sends
// at most this many frames per channel instead of a long burst.
constexpr int kMaxCatchUpFrames = 5;

// Copies the figures under figuresLock, so the control thread reads a consistent snapshot while
// this thread goes on changing its state.
void publish(RelayThread& r)
{
    std::lock_guard<std::mutex> hold(r.figuresLock);
    r.figures = {r.state.counters, r.sockets->sendDropped, r.state.members.size(), r.state.sources.addresses()};
}

// This thread's joins and leaves, to the others.
void shareChanges(RelayThread& r)
{
    if (r.state.changes.empty())
        return;
    // Each other thread gets its own copy of the whole change list; the list is cleared
    // afterwards, so each change is sent once.
    for (auto& other : *r.all) {
        if (other.get() == &r)
            continue;
        Command c;
        c.kind = Command::Kind::Membership;
        c.fromThread = r.index;
        c.changes = r.state.changes;
        other->mailbox.post(std::move(c));
    }
    r.state.changes.clear();
}

void onTimer(RelayThread& r, std::uint64_t expirations, int& ticks)
{
    // For example, 12 expirations after a stall send at most 5 frames per stream, yet ticks still
    // advance by 12 below.
    const int frames = static_cast<int>(std::min<std::uint64_t>(expirations, kMaxCatchUpFrames));
    // Visits only this thread's channels: index, index + threads and so on, matching ownerOf. With
    // 3 threads, thread 1 visits 1, 4, 7 and onward.
    for (int c = r.index; c < kChannels; c += static_cast<int>(r.all->size())) {
        for (int f = 0; f < frames && r.streams[c].active; ++f) {
            std::uint8_t datagram[kOpusDatagramMaxBytes];
            const std::size_t n = nextOpusDatagram(r.streams[c], datagram);
            // A zero length means the stream has no more frames; it is logged and this channel
            // sends no more frames this tick.
            if (n == 0) {
                logLine("stream on channel %d ended", c);
                break;
            }
            sendToChannel(r.state, c, Endpoint{}, std::span<const std::uint8_t>(datagram, n), r.out);
        }
    }
    ticks += static_cast<int>(expirations);
    // Housekeeping may run late by whole ticks but never early, and resetting to 0 discards the
    // expirations beyond kHousekeepingTicks.
    if (ticks >= kHousekeepingTicks) {
        ticks = 0;
        expireMembers(r.state, nowMs());
        publish(r);
    }
    // Notices are flushed on every tick after any expiry, so leaves found by housekeeping go out
    // in the same flush.
    flushNotices(r.state, r.out);
    flush(*r.sockets, r.out);
}

// False once told to stop.
bool serveMailbox(RelayThread& r)
{
    std::uint64_t counter = 0;
    // The read resets the eventfd counter, and EAGAIN from the nonblocking descriptor is not
    // logged. The queue is taken regardless of the read's result.
    if (read(r.mailbox.fd(), &counter, sizeof counter) < 0 && errno != EAGAIN)
        logLine("relay thread %d: mailbox: %s", r.index, std::strerror(errno));
    std::uint64_t last = 0;
    bool running = true;
    // take() hands over the whole queue with the highest ticket in it, and done(last) after the
    // loop marks them all applied, so waitDone returns only once the commands are in effect.
    for (Command& c : r.mailbox.take(last)) {
        switch (c.kind) {
        case Command::Kind::Login: recordLogin(r.state.logins, c.ip, c.account, c.atMs); break;
        case Command::Kind::Order: setOrder(r.state, c.account, c.order.c_str()); break;
        case Command::Kind::StartStream: {
            std::string error;
            if (startStream(r.streams[c.channel], std::move(c.pcm), c.talkerId, error)) {
                const double seconds = static_cast<double>(r.streams[c.channel].pcm.size() / 2) / kStreamRate;
                logLine("operator: streaming %s (%.1f s) to channel %d", c.path.c_str(), seconds, c.channel);
            } else {
                logLine("operator: cannot stream %s to channel %d: %s", c.path.c_str(), c.channel, error.c_str());
            }
            break;
        }
        case Command::Kind::StopStream: stopStream(r.streams[c.channel]); break;
        case Command::Kind::Membership:
            for (const MembershipChange& change : c.changes)
                takeMembershipChange(r.state, c.fromThread, change);
            break;
        // Stop does not end the batch early: the remaining commands are still applied and done()
        // is still reached.
        case Command::Kind::Stop: running = false; break;
        }
    }
    r.mailbox.done(last);
    // A member taken off here by a join elsewhere leaves: the others and its channel hear of it.
    shareChanges(r);
    return running;
}

void run(RelayThread& r)
{
    int ticks = 0;
    bool running = true;
    while (running) {
        epoll_event events[32];
        const int n = epoll_wait(r.epoll.fd, events, 32, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            logLine("relay thread %d: epoll: %s", r.index, std::strerror(errno));
            std::abort();  // the service manager must see that the relay died
        }
        for (int k = 0; k < n; ++k) {
            const std::uint32_t tag = events[k].data.u32;
            // Tags below kChannels are channel ports and kTagControl + c are control ports; these
            // ranges stay apart only while kChannels is at most 100.
            if (tag < kChannels) {
                receiveFrom(*r.sockets, PortKind::Channel, static_cast<int>(tag), r.state, r.out);
                // Channel datagrams can join or move members, so their changes are shared at once;
                // control datagrams change no membership and are not followed by a share.
                shareChanges(r);
            } else if (tag >= kTagControl && tag < kTagControl + kChannels) {
                receiveFrom(*r.sockets, PortKind::Control, static_cast<int>(tag - kTagControl), r.state, r.out);
            } else if (tag == kTagTimer) {
                std::uint64_t expirations = 0;
                if (read(r.timer.fd, &expirations, sizeof expirations) == sizeof expirations) {
                    onTimer(r, expirations, ticks);
                    shareChanges(r);
                }
            } else if (tag == kTagMailbox) {
                // Once false, running stays false even if later events in this batch are served;
                // the loop ends after the batch.
                running = serveMailbox(r) && running;
            }
        }
    }
    // A last publish, so the final figures include everything since the last housekeeping.
    publish(r);
}

// Level-triggered EPOLLIN with the tag in data.u32, which is what run() dispatches on.
bool watch(int epoll, int fd, std::uint32_t tag)
{
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = tag;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e) == 0;
}

}  // namespace

// Nonblocking, so serveMailbox's read never waits; a failed eventfd leaves fd() negative, which
// prepareRelayThread rejects.
Mailbox::Mailbox() : eventFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Mailbox::~Mailbox()
{
    if (eventFd_ >= 0)
        close(eventFd_);
}

// The ticket is taken under the same lock as the push, so ticket order equals queue order and the
// last value from take() covers exactly the commands it returns.
std::uint64_t Mailbox::post(Command command)
{
    std::uint64_t ticket;
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(std::move(command));
        ticket = ++posted_;
    }
    const std::uint64_t one = 1;
    // A full counter (never, at 2^64 - 2) would still leave the descriptor readable.
    [[maybe_unused]] const ssize_t written = write(eventFd_, &one, sizeof one);
    return ticket;
}

std::vector<Command> Mailbox::take(std::uint64_t& last)
{
    std::lock_guard<std::mutex> hold(lock_);
    last = posted_;
    // Swaps the queue out, so posters wait only for the swap and not while the commands are
    // handled.
    return std::exchange(queue_, {});
}

void Mailbox::done(std::uint64_t last)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // max keeps done_ from moving backwards.
        done_ = std::max(done_, last);
    }
    doneChanged_.notify_all();
}

bool Mailbox::waitDone(std::uint64_t ticket, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(lock_);
    // Returns false on timeout; the predicate also covers spurious wakeups and a done() that
    // happened before the wait began.
    return doneChanged_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return done_ >= ticket; });
}

bool prepareRelayThread(RelayThread& r)
{
    r.epoll.fd = epoll_create1(EPOLL_CLOEXEC);
    r.timer.fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec period{};
    // The period and the first expiry are both set through tv_nsec alone, so kStreamFrameMs must
    // stay under one second.
    period.it_interval.tv_nsec = kStreamFrameMs * 1000000L;
    period.it_value.tv_nsec = kStreamFrameMs * 1000000L;
    if (r.epoll.fd < 0 || r.timer.fd < 0 || r.mailbox.fd() < 0 || timerfd_settime(r.timer.fd, 0, &period, nullptr) != 0) {
        logLine("relay thread %d: %s", r.index, std::strerror(errno));
        return false;
    }
    // Sockets that are not open (negative fd) are skipped. The first failed watch short-circuits
    // the rest, leaving its errno for the log.
    bool watched = watch(r.epoll.fd, r.timer.fd, kTagTimer) && watch(r.epoll.fd, r.mailbox.fd(), kTagMailbox);
    for (int c = 0; c < kChannels; ++c) {
        if (r.sockets->channelFds[c].fd >= 0)
            watched = watched && watch(r.epoll.fd, r.sockets->channelFds[c].fd, static_cast<std::uint32_t>(c));
        if (r.sockets->controlFds[c].fd >= 0)
            watched = watched && watch(r.epoll.fd, r.sockets->controlFds[c].fd, kTagControl + static_cast<std::uint32_t>(c));
    }
    if (!watched)
        logLine("relay thread %d: epoll: %s", r.index, std::strerror(errno));
    return watched;
}

void startRelayThread(RelayThread& r)
{
    // The lambda captures r by reference, so the RelayThread must stay at the same address and
    // stay alive until the thread is joined.
    r.thread = std::thread([&r] { run(r); });
}

}  // namespace tamovox::voice
