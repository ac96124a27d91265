// Times the relay logic's worst ticks, with no sockets: floods of presence, every channel full and
// all of it leaving at once. The work is bounded by the member caps and the tick's notice budget;
// this measures what that bound costs, against the event loop's 20 ms tick (goal: under 10 ms).
//
//   relay_tick_bench [--rounds 20]
#include "server/voice/relay.h"

#include "protocol/datagrams.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace tamovox;
using namespace tamovox::voice;

// Reads the monotonic clock in milliseconds as a double, so a difference of two readings is a
// duration unaffected by changes to the wall clock.
double nowMsDouble()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One timed case: each round builds a fresh RelayState and Outbox, runs prepare on them outside
// the timing, then times tick alone.
struct Scenario {
    const char* name;
    std::function<void(RelayState&, Outbox&)> prepare;  // not timed
    std::function<void(RelayState&, Outbox&)> tick;     // timed
};

// Builds a presence datagram of variant V for account and hands it to the channel handler as if it
// had arrived from from at time now, so each call exercises the same parsing path as a datagram
// off the socket.
void presence(RelayState& state, Outbox& out, int channel, Endpoint from, std::uint16_t account, std::int64_t now)
{
    std::uint8_t d[kPresenceBufferBytes];
    const std::size_t n = buildPresence(d, PresenceVariant::V, account, "", "0.7.9");
    handleChannelDatagram(state, channel, from, std::span<const std::uint8_t>(d, n), now, out);
}

// Every channel filled to its cap, each member from an address of its own, logged in.
void fillChannels(RelayState& state, Outbox& out)
{
    std::uint32_t ip = 0x0A000000;
    for (int c = 0; c < kChannels; ++c)
        for (std::size_t i = 0; i < kMaxMembersPerChannel; ++i) {
            // The login is recorded for the address before its presence is handled, all at time 0.
            recordLogin(state.logins, ++ip, 7, 0);
            presence(state, out, c, {ip, 4000}, 7, 0);
        }
    // The join notices are flushed and the outbox emptied here, so the timed tick starts with
    // nothing queued and the datagram count reported is the tick's own.
    flushNotices(state, out);
    out.clear();
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 20;
    // Only the exact form --rounds N is read; any other arguments leave 20 rounds, and N is
    // clamped to 1..1000.
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0)
        rounds = std::clamp(std::atoi(argv[2]), 1, 1000);
    const Scenario scenarios[] = {
        {"16000 presences from one address, one tick",
         [](RelayState& s, Outbox&) { recordLogin(s.logins, 0x7F000002, 9, 0); },
         [](RelayState& s, Outbox& out) {
             // Ports 1..16000 from one address under one account; afterwards expiry runs at 20 ms
             // and the notices are flushed, so housekeeping is inside the timing.
             for (std::uint32_t port = 1; port <= 16000; ++port)
                 presence(s, out, 0, {0x7F000002, static_cast<std::uint16_t>(port)}, 9, 0);
             expireMembers(s, 20);
             flushNotices(s, out);
         }},
        {"11264 members join (every channel full), one tick", [](RelayState&, Outbox&) {},
         [](RelayState& s, Outbox& out) { fillChannels(s, out); }},
        {"11264 members leave at once, housekeeping and notices", fillChannels,
         [](RelayState& s, Outbox& out) {
             // All members joined at time 0, so kMemberTimeoutMs + 1 puts every one of them past
             // the timeout in this single call.
             expireMembers(s, kMemberTimeoutMs + 1);
             flushNotices(s, out);
         }},
        {"news on every full channel, one tick's notices", fillChannels,
         [](RelayState& s, Outbox& out) {
             // Every channel gets pending news, and one flush then has to emit notices for all of
             // them.
             for (int c = 0; c < kChannels; ++c)
                 s.news[c] = News{true, kPeerJoined, 7, {}};
             flushNotices(s, out);
         }},
        {"a voice datagram to a full channel", fillChannels,
         [](RelayState& s, Outbox& out) {
             std::uint8_t d[kVoiceDatagramBytes];
             // The voice block is sent from the first seat of channel 0, so it fans out to the
             // rest of that full channel; the bytes after the 24-byte header are filled with 0x11
             // so the payload is not all zeros.
             buildVoice(d, 1, 7, nullptr);
             std::memset(d + 24, 0x11, 1000);
             handleChannelDatagram(s, 0, s.seats[0][0].who, d, 1, out);
         }},
    };
    std::printf("relay logic, worst ticks (%d rounds each; the event loop ticks every 20 ms)\n", rounds);
    for (const Scenario& scenario : scenarios) {
        double worst = 0, total = 0;
        std::size_t queued = 0, members = 0;
        for (int r = 0; r < rounds; ++r) {
            RelayState state;
            Outbox out;
            scenario.prepare(state, out);
            const double start = nowMsDouble();
            scenario.tick(state, out);
            const double took = nowMsDouble() - start;
            worst = std::max(worst, took);
            total += took;
            // Only the last round's queue and member counts are reported; every round starts from
            // the same state, so the counts are expected to match across rounds.
            queued = out.datagrams.size();
            members = state.members.size();
        }
        std::printf("  %-58s mean %7.3f ms  worst %7.3f ms  datagrams queued %6zu  members after %5zu\n",
                    scenario.name, total / rounds, worst, queued, members);
    }
    return 0;
}
