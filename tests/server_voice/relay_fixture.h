// The relay logic's test helpers: client datagrams and a fixture that reads the outbox.
#pragma once

#include "server/voice/relay.h"

#include "protocol/datagrams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tamovox::voice {

inline std::vector<std::uint8_t> presence(std::uint16_t account)
{
    std::uint8_t d[kPresenceBufferBytes];
    const std::size_t n = buildPresence(d, PresenceVariant::N, account, "", "0.7.9");
    return {d, d + n};
}

inline std::vector<std::uint8_t> voice(std::uint16_t account, std::uint8_t fill)
{
    std::vector<std::uint8_t> d(kVoiceDatagramBytes);
    buildVoice(std::span<std::uint8_t, kVoiceDatagramBytes>(d.data(), d.size()), 9, account, nullptr);
    std::memset(d.data() + 24, fill, 1000);
    return d;
}

// Open admission: these rules hold whoever the members are (admission_test.cpp covers logins).
struct RelayFixture : ::testing::Test {
    RelayState state;
    Outbox out;
    const Endpoint a{0x7F000101, 4000}, b{0x7F000102, 4000}, c{0x7F000103, 4000};

    RelayFixture() { state.admission = AdmissionMode::Open; }

    void join(Endpoint who, int channel, std::uint16_t account, std::int64_t now)
    {
        handleChannelDatagram(state, channel, who, presence(account), now, out);
    }
    // What the event loop's timer does: housekeeping, then the tick's notices.
    void tick(std::int64_t now)
    {
        expireMembers(state, now);
        flushNotices(state, out);
    }
    // Destinations of the queued datagrams whose first byte is type, by address and port (the
    // relay starts each datagram's run at another seat).
    std::vector<Endpoint> sentTo(std::uint8_t type) const
    {
        std::vector<Endpoint> to;
        for (const OutDatagram& d : out.datagrams)
            if (out.payloads[d.payload][0] == type)
                to.push_back(d.to);
        std::sort(to.begin(), to.end(), [](Endpoint x, Endpoint y) { return x.ip != y.ip ? x.ip < y.ip : x.port < y.port; });
        return to;
    }
    const std::uint8_t* firstOf(std::uint8_t type) const
    {
        for (const OutDatagram& d : out.datagrams)
            if (out.payloads[d.payload][0] == type)
                return out.payloads[d.payload].data();
        return nullptr;
    }
};

}  // namespace tamovox::voice
