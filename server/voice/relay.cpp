/*
 * Turns each received channel or control datagram into state changes and queued replies, without
 * touching sockets. handleChannelDatagram and handleControlDatagram both pass admit() first.
 * admit() counts the datagram and drops out-of-range channels, control requests from IPs with no
 * member here or on another thread, channel datagrams without a login in login mode, and sources
 * over their rate. Presence goes to takePresence. Voice passes membership, login, floor and
 * talker-rate checks, is rewritten and is fanned out with sendToChannel. A control request
 * resolves to an account at the sender's IP and, within that IP's reply bucket, gets a list or
 * status reply queued in the Outbox, whose status code comes from the operator orders in
 * state.orders.
 */
#include "relay.h"

#include "membership.h"

#include "protocol/datagrams.h"

#include <algorithm>
#include <cstring>

namespace tamovox::voice {

// Hands out the next payload buffer and grows the pool by one kVoiceDatagramBytes buffer only when
// every existing one is in use. After Outbox::clear() resets payloadsUsed, the old buffers are
// reused in order, so an index stored in an OutDatagram names the same buffer until the next
// clear.
std::uint8_t* Outbox::newPayload(std::uint32_t& index)
{
    if (payloadsUsed == payloads.size())
        payloads.emplace_back(kVoiceDatagramBytes);
    index = static_cast<std::uint32_t>(payloadsUsed);
    return payloads[payloadsUsed++].data();
}

namespace {

// Copies bytes into a fresh Outbox payload and records one datagram that points at it by index, so
// the payload lives with the Outbox batch rather than with the caller's stack buffer. The channel
// is narrowed to 8 bits and the length to 16.
void queue(Outbox& out, PortKind kind, int channel, Endpoint to, LocalAddress from, std::span<const std::uint8_t> bytes)
{
    std::uint32_t index;
    std::uint8_t* p = out.newPayload(index);
    std::memcpy(p, bytes.data(), bytes.size());
    out.datagrams.push_back(
        {kind, static_cast<std::uint8_t>(channel), static_cast<std::uint16_t>(bytes.size()), index, to, from});
}

// An account that did not log in from this address is not taken from it (login mode).
bool admitted(RelayState& state, std::uint32_t ip, std::uint16_t account, std::int64_t nowMs)
{
    // Open mode admits any account; in login mode isLoggedIn decides from the (ip, account) pair
    // and the time.
    if (state.admission == AdmissionMode::Open || isLoggedIn(state.logins, ip, account, nowMs))
        return true;
    ++state.counters.notLoggedIn;
    return false;
}

void handlePresence(RelayState& state, int channel, Endpoint from, std::uint16_t account, std::int64_t nowMs,
                    LocalAddress local)
{
    if (!admitted(state, from.ip, account, nowMs))
        return;
    // Admission is checked before takePresence, so an unadmitted account never creates or moves a
    // member; only a Refused outcome is counted here.
    if (takePresence(state, channel, from, account, nowMs, local) == PresenceOutcome::Refused)
        ++state.counters.refused;
}

// Scans all n bytes; an empty range counts as all zero.
bool allZero(const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

void handleVoice(RelayState& state, int channel, Endpoint from, const ClientDatagram& voice, std::int64_t nowMs,
                 Outbox& out)
{
    // Voice counts only from an endpoint that is already a member of this very channel, so voice
    // never creates membership; a member of another channel sending here is counted as a
    // non-member.
    auto it = state.members.find(from);
    if (it == state.members.end() || it->second.channel != channel) {
        ++state.counters.notMember;
        return;
    }
    if (!admitted(state, from.ip, voice.accountNumber, nowMs))
        return;
    Floor& floor = state.floors[channel];
    // The floor is taken when it is free, already held by this sender, or when the holder has been
    // silent for kFloorReleaseMs. For example, if the holder last spoke at 1000 ms, another member
    // is dropped at 1249 ms and takes over at 1250 ms.
    if (floor.held && !(floor.holder == from) && nowMs - floor.lastVoiceMs < kFloorReleaseMs) {
        ++state.counters.floorBusy;
        return;
    }
    // The floor is claimed and its clock renewed before the rate check, so a talker over the rate
    // still keeps the floor and keeps others out.
    floor.held = true;
    floor.holder = from;
    floor.lastVoiceMs = nowMs;
    // One talker must not make the server send a channel's traffic many times over.
    if (!spendToken(floor.voice, nowMs, state.talkerVoicePerSecond, kTalkerVoiceBurst)) {
        // The bucket belongs to the floor, so a talker who takes over inherits whatever tokens the
        // previous holder left.
        ++state.counters.overTalkerRate;
        return;
    }

    Member& m = it->second;
    std::uint8_t relayed[kVoiceDatagramBytes];
    // An all-zero payload is handed to buildServerVoice as an empty span instead of its
    // kVoicePayloadBytes.
    const bool silent = allZero(voice.payload, kVoicePayloadBytes);
    // The relayed header carries the member's recorded account, m.accountNumber, while admission
    // above used the datagram's own voice.accountNumber.
    const std::size_t n = buildServerVoice(
        relayed, kTypeVoice, m.relaySequence, m.accountNumber,
        silent ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(voice.payload, kVoicePayloadBytes));
    // The uint8 cast wraps 255 to 0. The sequence advances only for datagrams actually relayed, so
    // drops earlier in this function leave no gap.
    m.relaySequence = static_cast<std::uint8_t>(m.relaySequence + 1);
    // The sender is passed as the excluded endpoint, so it does not hear itself.
    sendToChannel(state, channel, from, std::span<const std::uint8_t>(relayed, n), out);
}

// The account a control request stands for: the member at the same IP most recently joined, the
// control port's channel first, then this thread's other channels, then another thread's. False
// when the IP has no member.
bool accountForControl(const RelayState& state, int channel, std::uint32_t ip, std::uint16_t& account)
{
    const Member* onChannel = nullptr;
    const Member* anywhere = nullptr;
    const auto sameIp = state.addresses.find(ip);
    if (sameIp != state.addresses.end()) {
        for (const Endpoint& endpoint : sameIp->second.members) {
            // Every endpoint listed under an Address is expected to be in members; at() throws
            // otherwise.
            const Member& member = state.members.at(endpoint);
            if (!anywhere || member.joinOrder > anywhere->joinOrder)
                anywhere = &member;
            if (member.channel == channel && (!onChannel || member.joinOrder > onChannel->joinOrder))
                onChannel = &member;
        }
    }
    // A member on the control port's channel wins over a later-joined one on another channel at
    // the same IP; on equal joinOrder the first one found stays.
    if (const Member* m = onChannel ? onChannel : anywhere) {
        account = m->accountNumber;
        return true;
    }
    const auto there = state.elsewhere.find(ip);
    if (there == state.elsewhere.end() || there->second.members.empty())
        return false;
    account = there->second.members.back().account;  // the latest told
    return true;
}

bool hasMemberAt(const RelayState& state, std::uint32_t ip)
{
    // Members on other relay threads count too, so a control port answers an IP whose member sits
    // on another thread's channel.
    return state.addresses.contains(ip) || state.elsewhere.contains(ip);
}

}  // namespace

// Counts every datagram; only those for a known port, from a source that may be heard at all,
// and within that source's rate go on. Whom the server does not admit makes no state.
static bool admit(RelayState& state, PortKind kind, int channel, Endpoint from, std::int64_t nowMs)
{
    ++state.counters.received;
    // The channel range is checked before anything indexes the per-channel arrays.
    if (channel < 0 || channel >= kChannels)
        return false;
    if (kind == PortKind::Control && !hasMemberAt(state, from.ip)) {
        // Only members get answers: a forged source must not turn the server into an amplifier.
        ++state.counters.notMember;
        return false;
    }
    // Only whether the IP has any login is checked here; the account itself is checked later per
    // datagram by admitted().
    if (kind == PortKind::Channel && state.admission == AdmissionMode::Login && !hasLogin(state.logins, from.ip)) {
        ++state.counters.notLoggedIn;
        return false;
    }
    // The rate limit comes last, so datagrams dropped by admission spend no tokens and create no
    // rate-limit entry.
    if (!state.sources.spend(from.ip, from.port, nowMs)) {
        ++state.counters.rateLimited;
        return false;
    }
    return true;
}

void handleChannelDatagram(RelayState& state, int channel, Endpoint from, std::span<const std::uint8_t> data,
                           std::int64_t nowMs, Outbox& out, LocalAddress local)
{
    if (!admit(state, PortKind::Channel, channel, from, nowMs))
        return;
    const ClientDatagram d = parseClientDatagram(data);
    switch (d.kind) {
    case ClientDatagramKind::Malformed: ++state.counters.malformed; return;
    // Hello is admitted and counted as received but changes nothing.
    case ClientDatagramKind::Hello: return;
    case ClientDatagramKind::Presence: handlePresence(state, channel, from, d.accountNumber, nowMs, local); return;
    case ClientDatagramKind::Voice: handleVoice(state, channel, from, d, nowMs, out); return;
    }
}

void handleControlDatagram(RelayState& state, int channel, Endpoint from, std::span<const std::uint8_t> data,
                           std::int64_t nowMs, Outbox& out, LocalAddress local)
{
    if (!admit(state, PortKind::Control, channel, from, nowMs))
        return;
    const ControlRequestKind kind = parseControlRequest(data);
    if (kind == ControlRequestKind::Malformed) {
        ++state.counters.malformed;
        return;
    }
    if (kind == ControlRequestKind::Hello)
        return;
    std::uint16_t account = 0;
    if (!accountForControl(state, channel, from.ip, account))
        return;  // admit() found members at this address; kept for safety
    // In login mode the account chosen for this IP must itself be logged in from it, or the
    // request gets no reply.
    if (!admitted(state, from.ip, account, nowMs))
        return;
    // However many ports ask in its name, one address gets a bounded number of replies.
    Bucket& replies = state.addresses.contains(from.ip) ? state.addresses.at(from.ip).replies
                                                        : state.elsewhere.at(from.ip).replies;
    // The bucket is the Address one when the IP has a member on this thread and the Elsewhere one
    // otherwise; admit() already required one of the two to exist.
    if (!spendToken(replies, nowMs, kRepliesPerSecond, kRepliesBurst)) {
        ++state.counters.repliesDropped;
        return;
    }
    if (kind == ControlRequestKind::List) {
        std::uint16_t accounts[kListReplyMaxEntries];
        std::size_t n = 0;
        // Accounts are listed in seat order and cut at kListReplyMaxEntries, so a fuller channel
        // reports only its first seats.
        for (const Seat& seat : state.seats[channel]) {
            if (n == kListReplyMaxEntries)
                break;
            accounts[n++] = state.members.at(seat.who).accountNumber;
        }
        std::uint8_t reply[kListReplyMaxBytes];
        const std::size_t length = buildListReply(reply, channel, std::span<const std::uint16_t>(accounts, n));
        queue(out, PortKind::Control, channel, from, local, std::span<const std::uint8_t>(reply, length));
    } else {
        std::uint8_t reply[kStatusReplyBytes];
        // The status is the operator order for the resolved account, or the normal code when it
        // has none.
        const std::size_t length = buildStatusReply(reply, statusCodeFor(state, account));
        queue(out, PortKind::Control, channel, from, local, std::span<const std::uint8_t>(reply, length));
    }
    // Only queued replies are counted here; refusals were counted above under their own counters.
    ++state.counters.replies;
}

namespace {

struct OrderName {
    const char* name;
    std::uint8_t code;
};
// The single table read by both setOrder and orderName, so names and codes cannot drift apart.
constexpr OrderName kOrders[] = {{"update", kStatusUpdate}, {"ban", kStatusBanned}, {"close", kStatusClose}};

}  // namespace

const char* orderName(std::uint8_t code)
{
    for (const OrderName& n : kOrders)
        if (n.code == code)
            return n.name;
    return nullptr;
}

bool setOrder(RelayState& state, std::uint16_t accountNumber, const char* order)
{
    // "clear" is matched before the table and is not an order itself; erasing an account that has
    // no order still returns true.
    if (std::strcmp(order, "clear") == 0) {
        state.orders.erase(accountNumber);
        return true;
    }
    for (const OrderName& n : kOrders) {
        if (std::strcmp(order, n.name) == 0) {
            // A new order replaces any earlier one for the same account.
            state.orders[accountNumber] = n.code;
            return true;
        }
    }
    return false;
}

std::uint8_t statusCodeFor(const RelayState& state, std::uint16_t accountNumber)
{
    const auto it = state.orders.find(accountNumber);
    return it == state.orders.end() ? kStatusNormal : it->second;
}

}  // namespace tamovox::voice
