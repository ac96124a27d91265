// The sound server's devices as people see them: the capture sources a microphone can be chosen
// from, and the name and icon of the source and sink the client uses. Chosen at link time with
// the sound backend (audio_backend_pulse_endpoints.cpp, audio_backend_memory.cpp). Any thread.
#pragma once

#include <vector>

namespace tamovox {

inline constexpr int kEndpointTextBytes = 256;
inline constexpr int kEndpointIconBytes = 260;

struct AudioEndpoint {
    char device[kEndpointTextBytes] = {};       // the server's own name: what a stream opens
    char description[kEndpointTextBytes] = {};  // the name people see (device.description)
    char iconName[kEndpointIconBytes] = {};     // an icon theme name (device.icon_name), may be empty
};

enum class EndpointLookup { Found, Missing, NoServer };

// The capture sources that are not the monitor of a sink, in the server's order; false when no
// server answers. Texts longer than their fields are cut.
bool listCaptureEndpoints(std::vector<AudioEndpoint>& out);

// One source or sink by its server name; nullptr is the one a stream opens by default
// (PULSE_SOURCE / PULSE_SINK, else the server's default).
EndpointLookup describeCaptureEndpoint(const char* device, AudioEndpoint& out);
EndpointLookup describeRenderEndpoint(const char* device, AudioEndpoint& out);

}  // namespace tamovox
