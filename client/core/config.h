// The client's settings: the servers from the configuration files (config_file.h), then from the
// environment, whose every TAMOVOX_* variable is read here. All are read once, on first use, and
// checked; the rest of the client asks config(). Any thread once read.
//
//   TAMOVOX_WEB_URL       web server base address (default https://localhost:8443)
//   TAMOVOX_CA_FILE       an extra certificate authority for the web server
//   TAMOVOX_VOICE_SERVER  voice server IPv4 address (default 127.0.0.1)
//   TAMOVOX_MACHINE_ID    this PC's identifier, 16 decimal digits (default: the disk's)
//   TAMOVOX_UNATTENDED    message boxes close themselves after this many seconds
//   TAMOVOX_LOG           any value: start-up and shutdown steps echoed on standard error
//   TAMOVOX_SYSFS         where the kernel's device tree is mounted (default /sys)
//   TAMOVOX_DEV           the folder of device nodes (default /dev)
//   TAMOVOX_COMPANION_PORT  the speech companion's UDP port on 127.0.0.1 (default 5555)
//   TAMOVOX_LATENCY       "low": small playback buffers and an adaptive jitter buffer
#pragma once

#include <string>
#include <vector>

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
    std::string sysfsRoot;         // never ends with "/"; the USB serial adapters are found there
    std::string deviceRoot;        // never ends with "/"; their device nodes
    int companionPort = 0;         // 1..65535
    bool companionPortRejected = false;  // set, but not a port number
    LatencyMode latency = LatencyMode::Default;
    bool latencyRejected = false;  // set, but neither "low" nor "default"
};

const ClientConfig& config();

// Reads the files and the environment again. Tests only, while no other thread of the client runs.
void reloadConfig();

// The compiled defaults, then systemFile, then userFile (either may be empty: not read), then the
// environment, each overriding what came before; complaints gets a French line for each problem.
ClientConfig loadConfig(const std::string& systemFile, const std::string& userFile, std::vector<std::string>& complaints);

// The checks, pure.
std::string trimmedWebUrl(const char* text);  // the default when unset or empty
std::string trimmedFolder(const char* text, const char* fallback);  // fallback when unset or empty
int portNumber(const std::string& text);       // 1..65535 written in decimal digits, else 0
// "low" or "default" (empty: default); false for anything else, which leaves the default.
bool parseLatencyMode(const std::string& text, LatencyMode& mode);

}  // namespace tamovox
