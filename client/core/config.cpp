/*
 * Builds the client settings: the system file, then the optional user file, are read into one
 * ServerSettings, and environment variables take precedence over both. Values are checked and
 * normalised, and a rejected machine id, companion port or latency is flagged rather than failing.
 * The result is cached in a function-local static that reloadConfig overwrites in place.
 */
#include "config.h"

#include "config_file.h"
#include "lifecycle_log.h"
#include "protocol/channels.h"
#include "protocol/web_text.h"

#include <cstdlib>
#include <unistd.h>

namespace tamovox {

namespace {

constexpr const char* kDefaultVoiceServer = "127.0.0.1";
constexpr const char* kDefaultSysfsRoot = "/sys";
constexpr const char* kDefaultDeviceRoot = "/dev";

std::string variable(const char* name)
{
    // An unset variable and an empty one both give "".
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The working folder changes to the skin's at start: a relative path given in the environment
// means the one the client was started in.
std::string absolutePath(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return path;
    // getcwd with a null buffer allocates the path, which is freed below; if it fails, the
    // relative path is kept.
    char* here = ::getcwd(nullptr, 0);
    const std::string absolute = here ? std::string(here) + "/" + path : path;
    std::free(here);
    return absolute;
}

ClientConfig readSettings()
{
    std::vector<std::string> complaints;
    ClientConfig c = loadConfig(kSystemConfigFile, userConfigFile(), complaints);
    for (const std::string& complaint : complaints)
        logDiagnostic(complaint);
    return c;
}

}  // namespace

ClientConfig loadConfig(const std::string& systemFile, const std::string& userFile, std::vector<std::string>& complaints)
{
    ServerSettings files;
    // An empty path skips that file; the user file is read into the same settings after the system
    // file.
    if (!systemFile.empty())
        readConfigFile(systemFile, WhenMissing::Complain, files, complaints);
    // Most users never write one.
    if (!userFile.empty())
        readConfigFile(userFile, WhenMissing::Quiet, files, complaints);
    ClientConfig c;
    const std::string webUrl = variable("TAMOVOX_WEB_URL");
    // The environment comes first, then the files, then null, which trimmedWebUrl turns into
    // kDefaultWebUrl.
    c.webUrl = trimmedWebUrl(!webUrl.empty() ? webUrl.c_str() : files.webUrl ? files.webUrl->c_str() : nullptr);
    c.caFile = absolutePath(variable("TAMOVOX_CA_FILE"));
    // Only the environment's path is made absolute; a path from a file is used as written.
    if (c.caFile.empty())
        c.caFile = files.caFile.value_or("");
    c.voiceServer = variable("TAMOVOX_VOICE_SERVER");
    if (c.voiceServer.empty())
        c.voiceServer = files.voiceServer.value_or(kDefaultVoiceServer);
    const std::string id = variable("TAMOVOX_MACHINE_ID");
    if (isMachineId(id))
        c.machineId = id;
    else
        c.machineIdRejected = !id.empty();
    const std::string unattended = variable("TAMOVOX_UNATTENDED");
    if (!unattended.empty())
        c.unattendedSeconds = std::max(0, std::atoi(unattended.c_str()));
    // Presence alone counts, even with an empty value.
    c.echoLifecycle = std::getenv("TAMOVOX_LOG") != nullptr;
    c.sysfsRoot = trimmedFolder(std::getenv("TAMOVOX_SYSFS"), kDefaultSysfsRoot);
    c.deviceRoot = trimmedFolder(std::getenv("TAMOVOX_DEV"), kDefaultDeviceRoot);
    const std::string port = variable("TAMOVOX_COMPANION_PORT");
    c.companionPort = portNumber(port);
    // "0", "70000" or "8o" all parse as 0, are flagged, and fall back to kSpeechCompanionPort; an
    // unset variable is not flagged.
    c.companionPortRejected = !port.empty() && c.companionPort == 0;
    if (c.companionPort == 0)
        c.companionPort = kSpeechCompanionPort;
    // On unknown text c.latency keeps its initial value.
    c.latencyRejected = !parseLatencyMode(variable("TAMOVOX_LATENCY"), c.latency);
    return c;
}

namespace {

ClientConfig& current()
{
    static ClientConfig c = readSettings();  // a magic static: the first caller reads it
    return c;
}

}  // namespace

const ClientConfig& config() { return current(); }

// The reference returned by config() stays valid, and now shows the new values.
void reloadConfig() { current() = readSettings(); }

std::string trimmedWebUrl(const char* text)
{
    std::string base = text && *text ? text : kDefaultWebUrl;
    // "host/path//" becomes "host/path".
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

bool parseLatencyMode(const std::string& text, LatencyMode& mode)
{
    if (text == "low")
        mode = LatencyMode::Low;
    else if (text.empty() || text == "default")
        mode = LatencyMode::Default;
    else
        return false;
    return true;
}

std::string trimmedFolder(const char* text, const char* fallback)
{
    std::string folder = text && *text ? text : fallback;
    // At least one character stays, so "///" becomes "/", which is returned as "". "/sys/" gives
    // "/sys".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder == "/" ? "" : folder;  // "" + "/class/tty" is the root's own
}

int portNumber(const std::string& text)
{
    // Six or more characters are refused before the loop so the sum cannot overflow; "99999"
    // passes here and is then refused as above 65535. A sign such as "+80" is refused as a
    // non-digit.
    if (text.empty() || text.size() > 5)
        return 0;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : 0;
}

}  // namespace tamovox
