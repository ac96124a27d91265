// What every relay state must hold after any input, for the relay fuzzers: seats and members
// agree, one receiving member per (address, account) on a channel, and the caps hold.
#pragma once

#include "server/voice/relay.h"

#include <cstdlib>
#include <map>
#include <tuple>

namespace tamovox::voice {

inline void check(bool holds)
{
    if (!holds)
        std::abort();
}

inline void checkTables(const RelayState& state)
{
    std::size_t seated = 0, listed = 0;
    std::map<std::tuple<std::uint32_t, std::uint16_t, int>, int> receiving;
    for (int channel = 0; channel < kChannels; ++channel) {
        check(state.seats[channel].size() <= kMaxMembersPerChannel);
        for (std::size_t k = 0; k < state.seats[channel].size(); ++k) {
            const Seat& seat = state.seats[channel][k];
            const Member& member = state.members.at(seat.who);
            check(member.channel == channel && member.seat == k);
            // Login mode: exactly one receiving member per (address, account) on a channel.
            receiving[{seat.who.ip, member.accountNumber, channel}] += seat.receives ? 1 : 0;
        }
        seated += state.seats[channel].size();
    }
    for (const auto& [pair, receivers] : receiving)
        check(receivers == 1);
    for (const auto& [ip, address] : state.addresses) {
        check(!address.members.empty() && address.members.size() <= kMaxMembersPerAddress);
        listed += address.members.size();
    }
    check(seated == state.members.size() && listed == state.members.size());
}

}  // namespace tamovox::voice
