// Any bytes from any source on any port, in login mode: the relay logic must neither crash nor let
// one source disturb another's membership, its tables must stay consistent, nothing may make it
// send more than a fixed multiple of what the logged-in addresses sent it, and no channel's talker
// is relayed more than its burst plus 40 voice datagrams in any second. The first bytes choose
// the port, source and time step, whether the datagram comes 16 times at once (a burst), and
// whether housekeeping and the tick's notices run.
#include "relay_tables.h"

#include "protocol/datagrams.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <tuple>

using namespace tamovox::voice;

namespace {

// A voice datagram fans out to at most 15 other (address, account) pairs; a presence may bring
// news to two channels and a later leave; a 3-byte request gets at most 35 bytes back.
constexpr std::uint64_t kMostOutPerByteIn = 64;
constexpr std::uint32_t kFirstIp = 0x7F000100;  // sources: 16 addresses, 256 ports each
constexpr std::uint32_t kLoggedInAddresses = 8;  // the first 8 logged in as accounts 1 and 2
constexpr std::size_t kMostVoicePerSecond = static_cast<std::size_t>(kTalkerVoiceBurst + kTalkerVoicePerSecond);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static RelayState state;
    static Outbox out;
    static std::int64_t now = 0;
    static std::uint64_t bytesIn = 0, bytesOut = 0;
    static std::deque<std::int64_t> voiceRelayedAt[kChannels];  // within the last second
    static const Endpoint anchor{kFirstIp, 1000};  // a port no input can forge: sources use ports 0-255
    static bool started = false;
    if (!started) {
        for (std::uint32_t i = 0; i < kLoggedInAddresses; ++i)
            for (std::uint16_t account : {1, 2})
                recordLogin(state.logins, kFirstIp + i, account, now);
        started = true;
    }
    if (size < 4)
        return 0;
    const int port = data[0] % 24;  // 22 and 23: out of range on purpose
    const Endpoint from{kFirstIp + (data[1] & 0x0F), static_cast<std::uint16_t>(data[2])};
    now += data[3] % 32;
    const std::span<const std::uint8_t> datagram(data + 4, std::min<std::size_t>(size - 4, tamovox::kReceiveBufferBytes));
    const int copies = (data[3] & 0x20) != 0 ? 16 : 1;
    for (int k = 0; k < copies; ++k) {
        if (from.ip < kFirstIp + kLoggedInAddresses)
            bytesIn += datagram.size();
        if (port < 12)
            handleChannelDatagram(state, port == 11 ? 99 : port, from, datagram, now, out);
        else
            handleControlDatagram(state, port - 12, from, datagram, now, out);
    }
    // The anchor keeps its presence up and must stay a member of channel 0 whatever arrives.
    std::uint8_t p[tamovox::kPresenceBufferBytes];
    const std::size_t n = tamovox::buildPresence(p, tamovox::PresenceVariant::N, 1, "", "0.7.9");
    handleChannelDatagram(state, 0, anchor, std::span<const std::uint8_t>(p, n), now, out);
    bytesIn += n;
    if ((data[3] & 0x80) != 0)
        expireMembers(state, now);
    if ((data[3] & 0x40) != 0)
        flushNotices(state, out);
    const auto it = state.members.find(anchor);
    check(it != state.members.end() && it->second.channel == 0 && it->second.accountNumber == 1);
    checkTables(state);
    std::set<std::pair<int, std::uint32_t>> voicePayloads;  // (channel, payload): one relayed datagram each
    for (const OutDatagram& d : out.datagrams) {
        check(d.length <= tamovox::kVoiceDatagramBytes && d.payload < out.payloadsUsed);
        check(d.to.ip < kFirstIp + kLoggedInAddresses);  // never towards an address that did not log in
        bytesOut += d.length;
        if (d.kind == PortKind::Channel && out.payloads[d.payload][0] == tamovox::kTypeVoice)  // a status reply starts alike
            voicePayloads.insert({d.channel, d.payload});
    }
    for (const auto& [channel, payload] : voicePayloads)
        voiceRelayedAt[channel].push_back(now);
    for (auto& times : voiceRelayedAt) {
        while (!times.empty() && times.front() <= now - 1000)
            times.pop_front();
        check(times.size() <= kMostVoicePerSecond);
    }
    check(bytesOut <= kMostOutPerByteIn * bytesIn);
    out.clear();
    return 0;
}
