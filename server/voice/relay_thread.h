// The relay threads. Each owns the channels c with c % threads == its index: their two UDP ports,
// their operator streams, a 20 ms timer, and a RelayState of its own, so a datagram is received,
// handled and relayed by one thread with no lock on the way. The control thread (server_loop.cpp)
// and the other relay threads reach a relay thread only through its mailbox: logins and orders
// from the operator sockets, streams to start or stop, and the joins and leaves of the others
// (relay.h). The mailbox is taken when its eventfd wakes the thread, never per datagram.
#pragma once

#include "batch_sockets.h"
#include "opus_stream.h"
#include "relay.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamovox::voice {

struct Command {
    enum class Kind { Login, Order, StartStream, StopStream, Membership, Stop } kind = Kind::Stop;
    std::uint32_t ip = 0;
    std::uint16_t account = 0;
    std::int64_t atMs = 0;
    std::string order;
    int channel = 0;
    std::vector<std::int16_t> pcm;
    std::string path;  // for the log
    std::uint16_t talkerId = 0;
    int fromThread = 0;
    std::vector<MembershipChange> changes;
};

class Mailbox {
public:
    Mailbox();  // its eventfd; fd() < 0 when none could be had
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    int fd() const { return eventFd_; }
    // Queues a command and wakes the owner; the ticket waitDone() takes.
    std::uint64_t post(Command command);
    // The owner: everything queued, in order. done() once it is in force.
    std::vector<Command> take(std::uint64_t& last);
    void done(std::uint64_t last);
    // Whether the owner put the command with this ticket in force within timeoutMs.
    bool waitDone(std::uint64_t ticket, int timeoutMs);

private:
    int eventFd_ = -1;
    std::mutex lock_;
    std::condition_variable doneChanged_;
    std::vector<Command> queue_;
    std::uint64_t posted_ = 0;
    std::uint64_t done_ = 0;
};

// What a relay thread last published of its counters, for the control thread's log.
struct RelayFigures {
    Counters counters;
    std::uint64_t sendDropped = 0;
    std::size_t members = 0;
    std::size_t sources = 0;
};

struct RelayThread {
    int index = 0;
    std::vector<std::unique_ptr<RelayThread>>* all = nullptr;  // every relay thread, this one too
    Descriptor epoll;
    Descriptor timer;
    Mailbox mailbox;
    std::unique_ptr<BatchSockets> sockets = std::make_unique<BatchSockets>();  // its channels' ports only
    RelayState state;
    Outbox out;
    OpusStream streams[kChannels];  // its channels' only
    std::thread thread;

    std::mutex figuresLock;
    RelayFigures figures;  // published at each housekeeping and at its end
};

// Whether a relay thread of `threads` owns channel.
inline int ownerOf(int channel, int threads) { return channel % threads; }

// Its epoll, timer and the watches of its channels' sockets (set in sockets first); false after
// logging why.
bool prepareRelayThread(RelayThread& relay);
void startRelayThread(RelayThread& relay);

}  // namespace tamovox::voice
