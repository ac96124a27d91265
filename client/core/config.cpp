#include "config.h"

#include "protocol/channels.h"
#include "protocol/web_text.h"

#include <cstdlib>

namespace tamovox {

namespace {

constexpr const char* kDefaultVoiceServer = "127.0.0.1";

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

ClientConfig readEnvironment()
{
    ClientConfig c;
    c.webUrl = trimmedWebUrl(std::getenv("TAMOVOX_WEB_URL"));
    c.caFile = variable("TAMOVOX_CA_FILE");
    c.voiceServer = variable("TAMOVOX_VOICE_SERVER");
    if (c.voiceServer.empty())
        c.voiceServer = kDefaultVoiceServer;
    const std::string id = variable("TAMOVOX_MACHINE_ID");
    if (isMachineIdText(id))
        c.machineId = id;
    else
        c.machineIdRejected = !id.empty();
    const std::string unattended = variable("TAMOVOX_UNATTENDED");
    if (!unattended.empty())
        c.unattendedSeconds = std::max(0, std::atoi(unattended.c_str()));
    c.echoLifecycle = std::getenv("TAMOVOX_LOG") != nullptr;
    c.latencyRejected = !parseLatencyMode(variable("TAMOVOX_LATENCY"), c.latency);
    return c;
}

ClientConfig& current()
{
    static ClientConfig c = readEnvironment();  // a magic static: the first caller reads it
    return c;
}

}  // namespace

const ClientConfig& config() { return current(); }

void reloadConfig() { current() = readEnvironment(); }

std::string trimmedWebUrl(const char* text)
{
    std::string base = text && *text ? text : kDefaultWebUrl;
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

bool isMachineIdText(const std::string& text)
{
    if (text.size() != 16)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace tamovox
