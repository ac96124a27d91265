// The voice server's protocol logic, free of sockets: admission, channel membership from presence,
// floor control, relay rewriting, peer-state notices, list and status replies, per-source rate
// limit, per-destination budgets and operator orders. The event loop feeds it datagrams, logins and
// the time, and sends its outbox.
//
// Rules (also in the README):
// - Admission (admission.h): in login mode presence and voice count only with an account that
//   logged in from their source address; control requests only from an address with a member.
//   Everything else is dropped and counted. Open mode admits everything.
// - A source address+port is a member of a channel while its presence datagrams arrive on that
//   channel port; 2 s without one and it leaves. Presence on another channel moves it at once.
// - At most 16 members per source address and 1024 per channel (so 11264 in all); presence beyond
//   a cap is refused and counted (a refused move leaves the member where it was).
// - Join and leave notices ("P") are news of their channel, the latest replacing the earlier: at
//   each tick a channel with news sends one notice to each of its members. At most 2048 notices a
//   tick; a channel left over keeps its news (one slot) for the next tick.
// - Per-destination budget: in login mode each datagram of a channel goes once to each (address,
//   account) on it, to the member of that pair that joined first; so forged ports at a logged-in
//   address get nothing the address would not get anyway. Control replies to one address: 50 a
//   second, burst 100.
// - One talker holds a channel's floor; another member's voice is dropped until the holder has
//   sent no voice for 250 ms. The floor relays at most 40 voice datagrams a second (1.25 times
//   the voice rate, burst 20), whoever holds it; the excess is dropped and counted.
// - Control requests are answered only when their source IP is the IP of a current member (a
//   client's control socket is not its voice socket). The status code is that of the most
//   recently joined member at that IP on the control port's channel, else on any channel.
// - Admission comes first: in login mode a channel datagram from an address without a login, and
//   a control request from an address without a member, are dropped before any state is made.
// - Every source address+port then has a token bucket of 200 datagrams per second, burst 400,
//   kept per address (rate_limits.h): at most 32 ports an address, 65,536 addresses, the oldest
//   forgotten first when full.
// - A channel's datagrams go out starting at a different seat each time, so when the send queue
//   is full the seats that lose them change from one datagram to the next.
// - Every table keyed by what senders choose (addresses, ports, accounts) hashes with a key drawn
//   at random per process.
// - With several relay threads (--threads) each owns some channels and a RelayState of its own.
//   Each tells the others its joins and leaves (MembershipChange); a member joining on one thread
//   leaves any other thread's channel at once, as a move does, and a control port answers an
//   address whose member is on another thread's channel. Per-address caps, rate limits and reply
//   budgets are kept per thread.
// - On a host with several addresses everything a member is sent leaves from the address its
//   presence arrived at, and a reply from the address the request arrived at: a client (or its
//   NAT) takes datagrams only from the address it talks to.
#pragma once

#include "admission.h"
#include "rate_limits.h"

#include "protocol/channels.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace tamovox::voice {

inline constexpr int kChannels = kChannelCount;
inline constexpr std::int64_t kMemberTimeoutMs = 2000;
inline constexpr std::int64_t kFloorReleaseMs = 250;
inline constexpr double kRepliesPerSecond = 50.0;  // control replies to one address
inline constexpr double kRepliesBurst = 100.0;
inline constexpr double kTalkerVoicePerSecond = 40.0;  // 1.25 times the voice rate
inline constexpr double kTalkerVoiceBurst = 20.0;
inline constexpr std::size_t kMaxMembersPerAddress = 16;
inline constexpr std::size_t kMaxMembersPerChannel = 1024;
inline constexpr std::size_t kMaxNoticesPerTick = 2048;

// IPv4 address and port in host order.
struct Endpoint {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};
struct EndpointHash {
    std::size_t operator()(const Endpoint& e) const  // not noexcept: see SeededHash
    {
        return seededHash((static_cast<std::uint64_t>(e.ip) << 16) | e.port);
    }
};

// The server's own address a datagram arrived at, and so the one to answer from; 0 when the
// socket is bound to one address and the kernel needs no telling.
using LocalAddress = std::uint32_t;

// Which of the server's sockets a reply leaves from.
enum class PortKind : std::uint8_t { Channel, Control };

struct OutDatagram {
    PortKind kind;
    std::uint8_t channel;   // 0..10
    std::uint16_t length;
    std::uint32_t payload;  // index into Outbox::payloads
    Endpoint to;
    LocalAddress from = 0;
};

// Datagrams to send; one payload may go to many destinations. Reused between batches.
struct Outbox {
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<OutDatagram> datagrams;
    std::size_t payloadsUsed = 0;
    std::uint8_t* newPayload(std::uint32_t& index);  // 1024 bytes
    void clear()
    {
        payloadsUsed = 0;
        datagrams.clear();
    }
};

struct Counters {
    std::uint64_t received = 0;
    std::uint64_t malformed = 0;
    std::uint64_t rateLimited = 0;
    std::uint64_t notLoggedIn = 0;   // presence or voice with an account not logged in from its address
    std::uint64_t notMember = 0;     // voice or control request from a non-member
    std::uint64_t refused = 0;       // presence beyond a member cap
    std::uint64_t floorBusy = 0;     // voice dropped while another talker held the floor
    std::uint64_t overTalkerRate = 0;  // voice over the floor's rate
    std::uint64_t relayed = 0;       // datagrams sent to listeners, notices included
    std::uint64_t notices = 0;       // peer-state notices sent
    std::uint64_t replies = 0;       // list and status replies
    std::uint64_t repliesDropped = 0;  // over an address's reply budget

    // The server's figures are the sum of its relay threads'.
    Counters& operator+=(const Counters& o)
    {
        received += o.received;
        malformed += o.malformed;
        rateLimited += o.rateLimited;
        notLoggedIn += o.notLoggedIn;
        notMember += o.notMember;
        refused += o.refused;
        floorBusy += o.floorBusy;
        overTalkerRate += o.overTalkerRate;
        relayed += o.relayed;
        notices += o.notices;
        replies += o.replies;
        repliesDropped += o.repliesDropped;
        return *this;
    }
};

struct Member {
    int channel = 0;
    std::uint16_t accountNumber = 0;
    std::int64_t lastPresenceMs = 0;
    std::uint64_t joinOrder = 0;       // larger = joined later
    std::uint8_t relaySequence = 1;    // next sequence of this talker's relayed stream
    std::uint32_t seat = 0;            // its index in the channel's seats
};

// A member's place on its channel; receives is false for the later members of an (address,
// account) pair in login mode.
struct Seat {
    Endpoint who;
    bool receives = true;
    LocalAddress local = 0;  // where its presence arrives, so where it is sent from
};

// The latest join or leave on a channel, not told yet.
struct News {
    bool pending = false;
    std::uint8_t code = 0;
    std::uint16_t account = 0;
    Endpoint subject;
};

struct Floor {
    bool held = false;
    Endpoint holder;
    std::int64_t lastVoiceMs = 0;
    Bucket voice{kTalkerVoiceBurst, 0};  // what the holder may still have relayed
};

// The members at one IP, and what that IP may still be sent.
struct Address {
    std::vector<Endpoint> members;
    Bucket replies{kRepliesBurst, 0};
};

// A join (or a move, or a new account) or a leave on one relay thread, for the others.
struct MembershipChange {
    Endpoint who;
    std::uint16_t account = 0;
    bool joined = false;  // false: it left
    std::int64_t atMs = 0;
};

// A member of another relay thread, as far as this one has been told.
struct ElsewhereMember {
    Endpoint who;
    std::uint16_t account = 0;
    int thread = 0;
};

// The members of other relay threads at one IP, and what this thread may still answer it.
struct Elsewhere {
    std::vector<ElsewhereMember> members;
    Bucket replies{kRepliesBurst, 0};
};

struct RelayState {
    AdmissionMode admission = AdmissionMode::Login;
    double talkerVoicePerSecond = kTalkerVoicePerSecond;
    LoginTable logins;
    std::unordered_map<Endpoint, Member, EndpointHash> members;
    std::vector<Seat> seats[kChannels];
    std::uint32_t firstSeat[kChannels] = {};  // where the channel's next datagram starts going out
    std::unordered_map<std::uint32_t, Address, SeededHash> addresses;
    News news[kChannels];
    int nextNewsChannel = 0;  // where the next tick starts telling, so no channel waits for ever
    Floor floors[kChannels];
    SourceRateLimits sources;
    std::unordered_map<std::uint16_t, std::uint8_t, SeededHash> orders;  // account -> status code
    std::uint64_t joinCounter = 0;
    Counters counters;
    // Several relay threads: joins and leaves are written to `changes` for the others, and what
    // they told is in `elsewhere` (by IP).
    bool sharesMembership = false;
    std::vector<MembershipChange> changes;
    std::unordered_map<std::uint32_t, Elsewhere, SeededHash> elsewhere;
};

// A datagram received on channel port `channel`, at the server's address `local`.
void handleChannelDatagram(RelayState& state, int channel, Endpoint from, std::span<const std::uint8_t> data,
                           std::int64_t nowMs, Outbox& out, LocalAddress local = 0);
// A datagram received on control port `channel`, at the server's address `local`.
void handleControlDatagram(RelayState& state, int channel, Endpoint from, std::span<const std::uint8_t> data,
                           std::int64_t nowMs, Outbox& out, LocalAddress local = 0);
// Members silent for 2 s leave (news of their channel); idle rate-limit entries and expired
// logins go. Linear in the members and logins, and in the rate-limit entries that go.
void expireMembers(RelayState& state, std::int64_t nowMs);
// A change told by relay thread `thread`. A join there of one of our members that has sent no
// presence here since takes it off our channel (a move).
void takeMembershipChange(RelayState& state, int thread, const MembershipChange& change);
// One tick's notices: each channel with news tells each of its members, within kMaxNoticesPerTick.
void flushNotices(RelayState& state, Outbox& out);

// Operator orders: "update" 220, "ban" 230, "close" 240; "clear" removes the order.
// false for an unknown order name.
bool setOrder(RelayState& state, std::uint16_t accountNumber, const char* order);
// The order's name for its status code ("ban" for 230), null for a code that is no order.
const char* orderName(std::uint8_t code);
// Status code for an account: the order's code, or 200.
std::uint8_t statusCodeFor(const RelayState& state, std::uint16_t accountNumber);

// Queues one payload to every receiving member of channel except `except` (pass {} for none),
// starting one seat further on than the channel's previous payload.
void sendToChannel(RelayState& state, int channel, Endpoint except, std::span<const std::uint8_t> payload,
                   Outbox& out);

}  // namespace tamovox::voice
