// The operator's commands, sent over a local Unix datagram socket (mode 0600) by
// `tamovox-voice-server ctl` or by the web server: "order ACCOUNT update|ban|close|clear",
// "stream CHANNEL FILE.wav", "stop CHANNEL", "login ADDRESS ACCOUNT [AGE]" (a lookup over TLS by
// that account from that IPv4 address has completed, AGE seconds ago when the web server tells it
// again). Replies start with "ok" or "error:".
#pragma once

#include <cstdint>
#include <string>

namespace tamovox::voice {

// $XDG_RUNTIME_DIR/tamovox-voice.ctl, else ctl in /tmp/tamovox-voice-<uid>, a folder of this user's
// own with mode 0700.
std::string defaultControlSocketPath();
// For a socket path in the fallback folder: makes the folder (mode 0700) when create is set, and
// checks it is a real folder of this user that no one else can enter; false with the reason.
// Any other path is the operator's choice and passes.
bool checkControlFolder(const std::string& socketPath, bool create, std::string& error);

// A login told again may be old; anything older than the longest ttl is expired all the same.
inline constexpr int kMaxLoginAgeSeconds = 10 * 365 * 86400;

// Who may write to the operator sockets: their owner alone (0600), or also the server's group
// (0660), which lets a web server running as a user of its own in that group report logins.
enum class ControlAccess { Owner, Group };

enum class AdminKind { Invalid, Order, Stream, Stop, Login };
struct AdminRequest {
    AdminKind kind = AdminKind::Invalid;
    int account = 0;     // Order, Login
    std::string order;   // Order
    std::uint32_t ip = 0;  // Login, host order
    int ageSeconds = 0;    // Login: how long ago the lookup completed
    int channel = -1;    // Stream, Stop
    std::string path;    // Stream: absolute
    std::string error;   // Invalid
};
AdminRequest parseAdminRequest(const std::string& line);

// The ctl subcommand: argv after "ctl"; returns the process exit code.
int runControlCommand(int argc, char** argv);

}  // namespace tamovox::voice
