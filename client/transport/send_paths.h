// The paced and counted parts of the send paths as plain functions, so the presence rotation,
// its period and the transmit chase run without sockets or real time.
#pragma once

#include "client/core/lamp_colours.h"
#include "protocol/datagrams.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tamovox {

inline constexpr int kPresencePeriodMs = 20;
inline constexpr int kBusyPresencePeriodMs = 15;  // channel port 30003
inline constexpr int kLinkBlinkMs = 5000;
inline constexpr int kChaseEvery = 3;             // voice datagrams per chase step

// Sleep period after a presence datagram sent to channelPort.
int presencePeriodMs(int channelPort);

// Presence rotation: counter 0, 1, 2; the first datagram uses 1 (variant N). The three variants
// are built once and again only when the account number changes, so that each of the 50 wake-ups
// a second only picks one and sends it. The machine identifier and version are set before the
// presence thread starts and never change.
struct PresenceRotation {
    int counter = 0;
    std::uint8_t buffer[kPresenceBufferBytes] = {};  // the hellos at socket set-up
    std::uint8_t variants[3][kPresenceBufferBytes] = {};  // by counter: V, N, D
    std::size_t lengths[3] = {};
    int builtFor = -1;  // the account number the variants carry; -1 before the first
};
// Advances the counter and returns the next presence datagram, its length in length.
const std::uint8_t* nextPresence(PresenceRotation& rotation, std::uint16_t accountNumber, const char* machineId,
                                 const char* version, std::size_t& length);

// Sends one datagram to the voice server at a port, and sleeps; plain function pointers so
// tests record what the loop does instead of waiting.
using PresenceSend = void (*)(const std::uint8_t* data, std::size_t length, int channelPort);
using SleepMs = void (*)(int milliseconds);
// The presence loop over the shared state; iterations < 0 runs for ever.
void presenceLoop(PresenceRotation& rotation, PresenceSend send, SleepMs sleep, long iterations);

// Transmit chase: every third voice datagram all 16 activity lamps go dark red and the lamp at
// position goes green; the position then steps down, 15 after 0.
struct TransmitChase {
    int frameCounter = 0;  // 0..2
};
void advanceTransmitChase(TransmitChase& chase, int& position, ActivityLamp* lamps);

// The voice block sender's own state: 8-bit sequence from 1, the datagram buffer.
struct VoiceSender {
    std::uint8_t sequence = 1;
    TransmitChase chase;
    std::uint8_t datagram[kVoiceDatagramBytes] = {};
};
// Builds the next voice datagram from a 500-value block and advances the sequence; its length.
std::size_t nextVoiceDatagram(VoiceSender& sender, std::uint16_t accountNumber, const std::int16_t* block);

}  // namespace tamovox
