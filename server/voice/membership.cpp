#include "membership.h"

#include "protocol/datagrams.h"

#include <algorithm>
#include <cstring>

namespace tamovox::voice {

namespace {

bool samePair(const Member& a, const Member& b)
{
    return a.channel == b.channel && a.accountNumber == b.accountNumber;
}

// Login mode sends a channel's datagrams once per (address, account): to its first member there.
bool receivesAsFirstOfPair(const RelayState& state, Endpoint who, const Member& member)
{
    if (state.admission == AdmissionMode::Open)
        return true;
    for (const Endpoint& other : state.addresses.at(who.ip).members) {
        const Member& o = state.members.at(other);
        if (!(other == who) && samePair(o, member) && o.joinOrder < member.joinOrder)
            return false;
    }
    return true;
}

// The receiving member of a pair has gone from it: the first one left there takes over.
void handOverPair(RelayState& state, std::uint32_t ip, const Member& gone)
{
    const auto address = state.addresses.find(ip);
    if (state.admission == AdmissionMode::Open || address == state.addresses.end())
        return;
    const Member* first = nullptr;
    for (const Endpoint& other : address->second.members) {
        const Member& o = state.members.at(other);
        if (&o != &gone && samePair(o, gone) && (!first || o.joinOrder < first->joinOrder))
            first = &o;
    }
    if (first)
        state.seats[first->channel][first->seat].receives = true;
}

void announce(RelayState& state, int channel, std::uint8_t code, std::uint16_t account, Endpoint subject)
{
    state.news[channel] = News{true, code, account, subject};
}

void tellOthers(RelayState& state, Endpoint who, const Member& member, bool joined)
{
    if (state.sharesMembership)
        state.changes.push_back({who, member.accountNumber, joined, member.lastPresenceMs});
}

void seat(RelayState& state, Endpoint who, Member& member)
{
    tellOthers(state, who, member, true);
    member.joinOrder = ++state.joinCounter;
    member.seat = static_cast<std::uint32_t>(state.seats[member.channel].size());
    state.seats[member.channel].push_back({who, receivesAsFirstOfPair(state, who, member)});
    announce(state, member.channel, kPeerJoined, member.accountNumber, who);
}

// Takes the member off its channel: the last seat fills the gap, a held floor is free, its pair
// is handed over and the channel has news.
void unseat(RelayState& state, Endpoint who, const Member& member)
{
    auto& seats = state.seats[member.channel];
    const bool wasReceiving = seats[member.seat].receives;
    seats[member.seat] = seats.back();
    seats.pop_back();
    if (member.seat < seats.size())
        state.members.at(seats[member.seat].who).seat = member.seat;
    Floor& floor = state.floors[member.channel];
    if (floor.held && floor.holder == who)
        floor.held = false;
    if (wasReceiving)
        handOverPair(state, who.ip, member);
    announce(state, member.channel, kPeerLeft, member.accountNumber, who);
}

void forgetAddressOf(RelayState& state, Endpoint who)
{
    const auto address = state.addresses.find(who.ip);
    if (address == state.addresses.end())
        return;
    auto& list = address->second.members;
    list.erase(std::remove(list.begin(), list.end(), who), list.end());
    if (list.empty())
        state.addresses.erase(address);
}

PresenceOutcome join(RelayState& state, int channel, Endpoint from, std::uint16_t account, std::int64_t nowMs)
{
    const auto address = state.addresses.find(from.ip);
    if (state.seats[channel].size() >= kMaxMembersPerChannel ||
        (address != state.addresses.end() && address->second.members.size() >= kMaxMembersPerAddress))
        return PresenceOutcome::Refused;
    Member& m = state.members.emplace(from, Member{}).first->second;
    m.channel = channel;
    m.accountNumber = account;
    m.lastPresenceMs = nowMs;
    state.addresses[from.ip].members.push_back(from);
    seat(state, from, m);
    return PresenceOutcome::Joined;
}

}  // namespace

PresenceOutcome takePresence(RelayState& state, int channel, Endpoint from, std::uint16_t account,
                             std::int64_t nowMs, LocalAddress local)
{
    const auto it = state.members.find(from);
    if (it == state.members.end()) {
        const PresenceOutcome joined = join(state, channel, from, account, nowMs);
        if (joined == PresenceOutcome::Joined)
            state.seats[channel].back().local = local;
        return joined;
    }
    Member& m = it->second;
    if (m.channel != channel && state.seats[channel].size() >= kMaxMembersPerChannel)
        return PresenceOutcome::Refused;  // it stays where it was, and leaves there unless it comes back
    m.lastPresenceMs = nowMs;
    if (m.channel == channel && m.accountNumber == account) {
        state.seats[channel][m.seat].local = local;  // it may have turned to another of our addresses
        return PresenceOutcome::Refreshed;
    }
    // A move, or the login replacing the guest number: it leaves and joins again.
    const bool moved = m.channel != channel;
    unseat(state, from, m);
    m.channel = channel;
    m.accountNumber = account;
    seat(state, from, m);
    state.seats[channel][m.seat].local = local;
    return moved ? PresenceOutcome::Moved : PresenceOutcome::Joined;
}

namespace {

auto removeMember(RelayState& state, std::unordered_map<Endpoint, Member, EndpointHash>::iterator it)
{
    const Endpoint who = it->first;
    unseat(state, who, it->second);
    tellOthers(state, who, it->second, false);
    it = state.members.erase(it);
    forgetAddressOf(state, who);
    return it;
}

}  // namespace

void expireMembers(RelayState& state, std::int64_t nowMs)
{
    for (auto it = state.members.begin(); it != state.members.end();) {
        if (nowMs - it->second.lastPresenceMs < kMemberTimeoutMs)
            ++it;
        else
            it = removeMember(state, it);
    }
    // A bucket idle this long is full again: forgetting it changes nothing.
    state.sources.forgetIdle(nowMs, kMemberTimeoutMs);
    forgetExpiredLogins(state.logins, nowMs);
}

void takeMembershipChange(RelayState& state, int thread, const MembershipChange& change)
{
    auto& there = state.elsewhere[change.who.ip].members;
    const auto same = std::find_if(there.begin(), there.end(), [&](const ElsewhereMember& e) {
        return e.who == change.who && e.thread == thread;
    });
    if (same != there.end())
        there.erase(same);
    if (change.joined)
        there.push_back({change.who, change.account, thread});
    if (there.empty())
        state.elsewhere.erase(change.who.ip);
    if (!change.joined)
        return;
    // Presence here after its join there means it came back: it stays, and the other thread
    // learns of it the same way.
    const auto local = state.members.find(change.who);
    if (local != state.members.end() && local->second.lastPresenceMs <= change.atMs)
        removeMember(state, local);
}

void sendToChannel(RelayState& state, int channel, Endpoint except, std::span<const std::uint8_t> payload,
                   Outbox& out)
{
    std::uint32_t index = 0;
    bool stored = false;
    const std::vector<Seat>& seats = state.seats[channel];
    // The run starts one seat further on each time: a full send queue drops a run's tail, and
    // that tail must not be the same seats every time.
    const std::size_t n = seats.size();
    std::size_t at = n == 0 ? 0 : state.firstSeat[channel]++ % n;
    for (std::size_t k = 0; k < n; ++k, at = at + 1 == n ? 0 : at + 1) {
        const Seat& seat = seats[at];
        if (!seat.receives || seat.who == except)
            continue;
        if (!stored) {
            std::memcpy(out.newPayload(index), payload.data(), payload.size());
            stored = true;
        }
        out.datagrams.push_back({PortKind::Channel, static_cast<std::uint8_t>(channel),
                                 static_cast<std::uint16_t>(payload.size()), index, seat.who, seat.local});
        ++state.counters.relayed;
    }
}

void flushNotices(RelayState& state, Outbox& out)
{
    std::size_t budget = kMaxNoticesPerTick;
    const int first = state.nextNewsChannel;
    state.nextNewsChannel = (first + 1) % kChannels;
    for (int k = 0; k < kChannels; ++k) {
        const int channel = (first + k) % kChannels;
        News& news = state.news[channel];
        if (!news.pending)
            continue;
        if (state.seats[channel].size() > budget) {
            state.nextNewsChannel = channel;  // first in line at the next tick
            return;
        }
        std::uint8_t notice[kPeerStateBytes];
        const std::size_t n = buildPeerState(notice, news.code, news.account);
        const std::size_t before = out.datagrams.size();
        sendToChannel(state, channel, news.subject, std::span<const std::uint8_t>(notice, n), out);
        const std::size_t sent = out.datagrams.size() - before;
        state.counters.notices += sent;
        budget -= sent;
        news.pending = false;
    }
}

}  // namespace tamovox::voice
