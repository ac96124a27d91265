/*
 * Locates and vets the operator socket and turns one command line into an AdminRequest. The first
 * word picks the command and the second is its first argument. The rest of the line is kept whole,
 * so a stream path may hold blanks; order and login split that rest again. The checks run in
 * order, and the first failure fills error and leaves kind Invalid.
 */
#include "admin.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tamovox::voice {

namespace {

// One folder per user id, so users on the same host get different fallback paths.
std::string fallbackFolder() { return "/tmp/tamovox-voice-" + std::to_string(getuid()); }

bool parseInt(const std::string& text, int low, int high, int& out)
{
    // Nine characters at most keeps strtol far from the long and int limits before the range test.
    if (text.empty() || text.size() > 9)
        return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // end must reach the terminator, so "12x" fails; strtol also takes a sign, so "+7" passes as
    // 7.
    if (*end != '\0' || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

std::string defaultControlSocketPath()
{
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir)
        return std::string(dir) + "/tamovox-voice.ctl";
    return fallbackFolder() + "/ctl";
}

bool checkControlFolder(const std::string& socketPath, bool create, std::string& error)
{
    // Anyone may make a folder of that name in /tmp first: it is used only when it is ours alone.
    const std::string folder = fallbackFolder();
    // Only the exact fallback path is checked; a path under $XDG_RUNTIME_DIR or one given with
    // --socket passes untouched.
    if (socketPath != folder + "/ctl")
        return true;
    // EEXIST is tolerated because the lstat below decides whether the existing entry may be used.
    if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    // lstat, not stat, so a symbolic link put in place of the folder is seen as a link and fails
    // the folder test.
    if (lstat(folder.c_str(), &st) != 0) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        error = folder + " is not a folder of this user with mode 0700; not using it";
        return false;
    }
    return true;
}

AdminRequest parseAdminRequest(const std::string& line)
{
    AdminRequest r;
    std::istringstream in(line);
    std::string verb, a, b, extra;
    in >> verb >> a;
    // std::ws drops the blanks after the second word, so "stream 3 /a b.wav" leaves b as "/a
    // b.wav".
    std::getline(in >> std::ws, b);
    if (verb == "order") {
        std::istringstream rest(b);
        std::string order;
        rest >> order >> extra;
        if (!parseInt(a, 0, 65535, r.account))
            r.error = "the account number must be 0 to 65535";
        else if (order != "update" && order != "ban" && order != "close" && order != "clear")
            r.error = "the order must be update, ban, close or clear";
        else if (!extra.empty())
            r.error = "too many words";
        else {
            r.kind = AdminKind::Order;
            r.order = order;
        }
    } else if (verb == "stream") {
        if (!parseInt(a, 0, 10, r.channel))
            r.error = "the channel must be 0 to 10";
        else if (b.empty() || b[0] != '/')
            r.error = "the file must be an absolute path";
        else {
            r.kind = AdminKind::Stream;
            r.path = b;
        }
    } else if (verb == "login") {
        std::istringstream rest(b);
        std::string account, age;
        // AGE is optional: when it is missing, ageSeconds stays 0, a lookup completed just now.
        rest >> account >> age >> extra;
        in_addr address{};
        if (inet_pton(AF_INET, a.c_str(), &address) != 1)
            r.error = "the address must be a dotted IPv4 address";
        else if (!parseInt(account, 0, 65535, r.account))
            r.error = "the account number must be 0 to 65535";
        else if (!age.empty() && !parseInt(age, 0, kMaxLoginAgeSeconds, r.ageSeconds))
            r.error = "the age must be 0 to " + std::to_string(kMaxLoginAgeSeconds) + " seconds";
        else if (!extra.empty())
            r.error = "too many words";
        else {
            r.kind = AdminKind::Login;
            // Host order, the order LoginTable builds its keys from.
            r.ip = ntohl(address.s_addr);
        }
    } else if (verb == "stop") {
        if (!parseInt(a, 0, 10, r.channel))
            r.error = "the channel must be 0 to 10";
        else
            r.kind = AdminKind::Stop;
    } else {
        r.error = "unknown command";
    }
    return r;
}

}  // namespace tamovox::voice
