// Where the transport hands received voice to the audio layer and reports sent voice to the
// meters. The audio layer owns those functions; the composition root installs them before any
// thread starts, so the transport needs none of the audio layer's headers. A hook left empty
// drops what it would have handled (unit tests of the transport alone).
#pragma once

#include "protocol/datagrams.h"

#include <cstdint>
#include <span>

namespace tamovox {

struct AudioHooks {
    void (*storePcmBlock)(std::span<const std::uint8_t, kVoicePayloadBytes> payload, bool attenuate) = nullptr;
    void (*storeSilenceBlock)() = nullptr;
    void (*resetPlayout)() = nullptr;
    // Frames per channel decoded into output (kOpusDecodeValues values), or a negative code.
    int (*decodeOpusPacket)(const std::uint8_t* packet, int length, std::int16_t* output) = nullptr;
    void (*queueDecodedAudio)(const std::int16_t* decodeBuffer, int frames) = nullptr;
    void (*captureMeterUpdate)(const std::int16_t* block) = nullptr;
};

// Main thread, before the transport threads start.
void installAudioHooks(const AudioHooks& hooks);
const AudioHooks& audioHooks();

}  // namespace tamovox
