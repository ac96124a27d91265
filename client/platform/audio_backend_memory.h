// Controls of the in-memory sound backend, for unit tests only: a sound server that can be made
// absent, device volumes, the devices it lists, and capture blocks that the test finishes by hand.
#pragma once

#include "audio_backend.h"
#include "audio_endpoints.h"

#include <cstdint>
#include <vector>

namespace tamovox::memory_audio {

void setServerPresent(bool present);             // absent: every open and volume call fails
void setVolume(VolumeTarget target, float volume);
float volume(VolumeTarget target);
// Writes bytes into block index of the open capture stream and marks it finished with that count.
void finishCaptureBlock(int index, const std::uint8_t* data, int bytes);
int playbackBuffersWritten();
// The capture sources listed, and the source and sink a stream opens by default (none at first).
void setEndpoints(const std::vector<AudioEndpoint>& sources, const AudioEndpoint& defaultSource,
                  const AudioEndpoint& defaultSink);

}  // namespace tamovox::memory_audio
