// The client's settings from the environment: every TAMOVOX_* variable is read here, once, on
// first use, and checked; the rest of the client asks config(). Any thread once read.
//
//   TAMOVOX_WEB_URL       web server base address (default https://localhost:8443)
//   TAMOVOX_CA_FILE       an extra certificate authority for the web server
//   TAMOVOX_VOICE_SERVER  voice server IPv4 address (default 127.0.0.1)
//   TAMOVOX_MACHINE_ID    this PC's identifier, 16 decimal digits (default: the disk's)
//   TAMOVOX_UNATTENDED    message boxes close themselves after this many seconds
//   TAMOVOX_LOG           any value: start-up and shutdown steps echoed on standard error
//   TAMOVOX_LATENCY       "low": small playback buffers and an adaptive jitter buffer
#pragma once

#include <string>

namespace tamovox {

// How received voice is buffered before the speaker (client/audio/latency.h).
enum class LatencyMode { Default, Low };

struct ClientConfig {
    std::string webUrl;            // never ends with "/"
    std::string caFile;            // empty: the system's authorities only
    std::string voiceServer;       // as given; the transport parses it
    std::string machineId;         // empty when unset or rejected
    bool machineIdRejected = false;  // set, but not 16 decimal digits
    int unattendedSeconds = -1;    // -1: boxes wait for the user; never below -1
    bool echoLifecycle = false;
    LatencyMode latency = LatencyMode::Default;
    bool latencyRejected = false;  // set, but neither "low" nor "default"
};

const ClientConfig& config();

// Reads the environment again. Tests only, while no other thread of the client runs.
void reloadConfig();

// The checks, pure.
std::string trimmedWebUrl(const char* text);  // the default when unset or empty
bool isMachineIdText(const std::string& text); // exactly 16 decimal digits
// "low" or "default" (empty: default); false for anything else, which leaves the default.
bool parseLatencyMode(const std::string& text, LatencyMode& mode);

}  // namespace tamovox
