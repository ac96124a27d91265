/*
 * Presence datagrams rotate through three prebuilt variants and go out through injected send and
 * sleep functions, at a period chosen by the channel port; voice datagrams take consecutive 8-bit
 * sequence numbers, and the transmit chase steps a green lamp down the activity row every third
 * call.
 */
#include "send_paths.h"

#include "client/core/shared_state.h"
#include "protocol/channels.h"

namespace tamovox {

int presencePeriodMs(int channelPort)
{
    return channelPort == kBusyChannelPort ? kBusyPresencePeriodMs : kPresencePeriodMs;
}

const std::uint8_t* nextPresence(PresenceRotation& rotation, std::uint16_t accountNumber, const char* machineId,
                                 const char* version, std::size_t& length)
{
    // builtFor starts at -1, which no 16-bit account number equals, so the first call builds all
    // three.
    if (rotation.builtFor != accountNumber) {
        constexpr PresenceVariant kByCounter[3] = {PresenceVariant::V, PresenceVariant::N, PresenceVariant::D};
        for (int i = 0; i < 3; ++i)
            rotation.lengths[i] = buildPresence(rotation.variants[i], kByCounter[i], accountNumber, machineId, version);
        rotation.builtFor = accountNumber;
    }
    // Incremented before use, so from counter 0 the first datagram is index 1, then 2, then 0.
    rotation.counter = (rotation.counter + 1) % 3;
    length = rotation.lengths[rotation.counter];
    return rotation.variants[rotation.counter];
}

void presenceLoop(PresenceRotation& rotation, PresenceSend send, SleepMs sleep, long iterations)
{
    SharedState& s = shared();
    for (long i = 0; iterations < 0 || i < iterations; ++i) {
        std::size_t length = 0;
        const std::uint8_t* datagram = nextPresence(rotation, s.identity.accountNumber.load(std::memory_order_relaxed),
                                                    s.identity.machineId, s.identity.clientVersion, length);
        // The port is read now, so a channel change takes effect with the next datagram.
        const int port = s.channel.channelPort.load();
        send(datagram, length, port);
        sleep(presencePeriodMs(port));
    }
}

void advanceTransmitChase(TransmitChase& chase, int& position, ActivityLamp* lamps)
{
    // Calls 1 and 2 only count; the third resets the counter and redraws.
    if (++chase.frameCounter < kChaseEvery)
        return;
    chase.frameCounter = 0;
    for (int i = 0; i < kActivityLamps; ++i)
        lamps[i].store(Lamp::DarkRed);
    // An out-of-range position restarts at the last lamp.
    if (position < 0 || position >= kActivityLamps)
        position = kActivityLamps - 1;
    lamps[position].store(Lamp::Green);
    position = position == 0 ? kActivityLamps - 1 : position - 1;
}

std::size_t nextVoiceDatagram(VoiceSender& sender, std::uint16_t accountNumber, const std::int16_t* block)
{
    const std::size_t length = buildVoice(sender.datagram, sender.sequence, accountNumber, block);
    // Wraps from 255 to 0.
    sender.sequence = static_cast<std::uint8_t>(sender.sequence + 1);
    return length;
}

}  // namespace tamovox
