// The client's configuration files: the network operator's /etc/tamovox/client.conf, then the
// user's ~/.config/tamovox/client.conf, each line "key = value" setting one of the servers. A bad
// line or an unreadable file is left out with a French message for standard error; nothing in a
// file can stop the client. Pure but for reading the file; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamovox {

inline constexpr const char* kSystemConfigFile = "/etc/tamovox/client.conf";
inline constexpr std::size_t kMaxConfigFileBytes = 64 * 1024;  // a few lines; anything larger is not ours

// What a file may set; each set value replaces the one before it.
struct ServerSettings {
    std::optional<std::string> voiceServer;  // IPv4 address
    std::optional<std::string> webUrl;       // https://...
    std::optional<std::string> caFile;       // absolute path
};

// $XDG_CONFIG_HOME/tamovox/client.conf, else $HOME/.config/tamovox/client.conf; empty without either.
std::string userConfigFile();

// The lines of one file's text: good ones land in settings, each bad one adds a message naming
// fileName and its line.
void parseConfigText(std::string_view text, const std::string& fileName, ServerSettings& settings,
                     std::vector<std::string>& complaints);

enum class WhenMissing { Complain, Quiet };
// Reads and parses a file; a missing one adds a message unless Quiet, an unreadable or oversized
// one always does. False when nothing was read.
bool readConfigFile(const std::string& path, WhenMissing missing, ServerSettings& settings,
                    std::vector<std::string>& complaints);

}  // namespace tamovox
