/*
 * Reads one configuration file and parses its lines into ServerSettings. readConfigFile opens the
 * path without blocking, accepts only a regular file within kMaxConfigFileBytes, reads it whole,
 * then hands the text to parseConfigText. Each line is split at its first '=', then trimmed and
 * unquoted. Its value lands in the key's optional only once checkValue accepts it. Each rejected
 * line or file adds one French complaint naming the path, and for a line also its number.
 */
#include "config_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tamovox {

namespace {

constexpr const char* kLineLeftOut = " ; ligne ignorée";

std::string_view trimmed(std::string_view text)
{
    // Carriage returns count as blanks, so files with Windows line endings parse like the others.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isIpv4(const std::string& text)
{
    in_addr address{};
    // inet_pton with AF_INET accepts only the dotted numeric form, so a host name such as
    // localhost is rejected.
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Empty when the value suits the key, else why not.
std::string checkValue(std::string_view key, const std::string& value)
{
    if (key == "voice_server")
        return isIpv4(value) ? "" : "voice_server doit être une adresse IPv4, comme 203.0.113.5";
    if (key == "web_url")
        return value.size() > 8 && value.compare(0, 8, "https://") == 0 ? ""
                                                                          : "web_url doit commencer par https://";
    // Any other key reaches here as ca_file; the caller has already refused an empty value, so
    // front() has a character to read.
    return value.front() == '/' ? "" : "ca_file doit être un chemin absolu, comme /etc/tamovox/ca.pem";
}

std::string readFailure(int error)
{
    switch (error) {
    case EACCES: return "permission refusée";
    case EISDIR: return "c'est un dossier";
    default: return "erreur " + std::to_string(error);
    }
}

}  // namespace

std::string userConfigFile()
{
    // Only absolute values are used: a relative XDG_CONFIG_HOME falls through to HOME, and a
    // relative HOME gives the empty result.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/tamovox/client.conf";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.config/tamovox/client.conf";
    return {};
}

void parseConfigText(std::string_view text, const std::string& fileName, ServerSettings& settings,
                     std::vector<std::string>& complaints)
{
    // Counted for every line, blank and comment lines too, so complaints cite the file's own line
    // numbers.
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // For a last line without a newline, end is npos and the rest of the text is consumed.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = fileName + ", ligne " + std::to_string(number) + " : ";
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            complaints.push_back(where + "« clé = valeur » attendu" + kLineLeftOut);
            continue;
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        std::string_view quoted = trimmed(line.substr(equals + 1));
        // A lone quote character is kept as it is; a quoted "" strips to empty and is refused
        // below.
        if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"')
            quoted = quoted.substr(1, quoted.size() - 2);
        const std::string value(quoted);
        // A key set again later in the same file, or in a file read afterwards, replaces the
        // earlier value.
        std::optional<std::string>* slot = key == "voice_server" ? &settings.voiceServer
                                           : key == "web_url"    ? &settings.webUrl
                                           : key == "ca_file"    ? &settings.caFile
                                                                 : nullptr;
        if (!slot) {
            complaints.push_back(where + "clé inconnue « " + std::string(key) +
                                 " » (voice_server, web_url ou ca_file)" + kLineLeftOut);
            continue;
        }
        if (value.empty()) {
            complaints.push_back(where + "valeur vide pour " + std::string(key) + kLineLeftOut);
            continue;
        }
        if (const std::string why = checkValue(key, value); !why.empty()) {
            complaints.push_back(where + why + kLineLeftOut);
            continue;
        }
        *slot = value;
    }
}

bool readConfigFile(const std::string& path, WhenMissing missing, ServerSettings& settings,
                    std::vector<std::string>& complaints)
{
    // Non-blocking: a named pipe put there must not hold up the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOENT complains only under WhenMissing::Complain; every other open error always
        // complains.
        if (errno != ENOENT)
            complaints.push_back(path + " : lecture impossible (" + readFailure(errno) + ") ; fichier ignoré");
        else if (missing == WhenMissing::Complain)
            complaints.push_back(path + " : fichier introuvable ; serveurs par défaut, sauf variables d'environnement");
        return false;
    }
    std::string text;
    std::string failure;
    struct stat st{};
    // Once failure is set here, the read loop below never runs.
    if (::fstat(fd, &st) != 0)
        failure = readFailure(errno);
    else if (S_ISDIR(st.st_mode))
        failure = readFailure(EISDIR);
    else if (!S_ISREG(st.st_mode))
        failure = "ce n'est pas un fichier ordinaire";
    else if (st.st_size > static_cast<off_t>(kMaxConfigFileBytes))
        failure = "plus de " + std::to_string(kMaxConfigFileBytes) + " octets";
    char chunk[4096];
    // The size is checked again while reading, since the file may have grown after fstat.
    while (failure.empty()) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = readFailure(errno);
        else if (n == 0)
            break;
        else if (text.size() + static_cast<std::size_t>(n) > kMaxConfigFileBytes)
            failure = "plus de " + std::to_string(kMaxConfigFileBytes) + " octets";
        else
            text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Any failure drops the whole file, so nothing from a partly read file reaches settings.
    if (!failure.empty()) {
        complaints.push_back(path + " : lecture impossible (" + failure + ") ; fichier ignoré");
        return false;
    }
    parseConfigText(text, path, settings, complaints);
    // True even when every line was rejected: the file itself was read.
    return true;
}

}  // namespace tamovox
