// Entry points of the audio thread (capture and playback, half-duplex) and of the render
// thread (the always-open Opus path), plus the decoder's life.
#pragma once

#include "client/core/lamp_colours.h"
#include "protocol/datagrams.h"

#include <cstdint>
#include <span>

namespace tamovox {

inline constexpr Lamp kLampMicrophoneOpen = Lamp::Red;  // transmit lamp
inline constexpr Lamp kLampMicrophoneClosed = Lamp::Blue;
inline constexpr Lamp kLampNoSoundServer = Lamp::Yellow;  // no sound server, retried every second

int audioThread();
void renderThread();
void createOpusDecoder();
void destroyOpusDecoder();

// Where each finished capture block goes: the transport's voice sender, installed by the
// composition root before the audio thread starts. Without one, blocks are dropped.
using VoiceBlockSender = void (*)(const std::int16_t* block);
void installVoiceBlockSender(VoiceBlockSender send);

// A finished capture block as it is sent: the recorded bytes, the part the device did not fill
// as silence (never the sound of an earlier block). recorded is clamped to 0..kCaptureBlockBytes.
void completeCaptureBlock(const std::uint8_t* block, int recorded, std::span<std::int16_t, kVoiceBlockValues> out);

}  // namespace tamovox
