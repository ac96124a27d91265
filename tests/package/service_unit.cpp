/*
 * Rebuilds how systemd would start a service unit, for tests on machines without systemd.
 * readServiceUnit parses the [Service] section into a ServiceUnit and rejects any key it neither
 * handles nor lists in kNotRebuilt. startService then resolves the account, makes the runtime and
 * state directories, merges the variables and builds one command line of env -i, sh for the umask,
 * and setpriv, with ExecStart expanded by expandCommand. stopService must get the same unit so
 * that it removes the runtime directory startService made.
 */
#include "service_unit.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

namespace tamovox::testing {

namespace {

// What systemd does with these cannot be done here (the sandbox) or does not change how the
// program starts (restarts, ordering).
const std::set<std::string> kNotRebuilt = {
    "Type", "Restart", "RestartSec", "CapabilityBoundingSet", "AmbientCapabilities", "ProtectSystem", "ProtectHome",
    "PrivateTmp", "PrivateDevices", "PrivateMounts", "PrivateUsers", "ProtectHostname", "ProtectClock", "ProtectKernelTunables",
    "ProtectKernelModules", "ProtectKernelLogs", "ProtectControlGroups", "ProtectProc", "ProcSubset",
    "RestrictAddressFamilies", "RestrictNamespaces", "RestrictRealtime", "RestrictSUIDSGID", "LockPersonality",
    "MemoryDenyWriteExecute", "RemoveIPC", "DevicePolicy", "KeyringMode", "SystemCallArchitectures", "SystemCallFilter",
    "SystemCallErrorNumber",
};

// Strips blanks at both ends and a carriage return at the end, so CRLF files parse: "  User=x\r"
// gives "User=x"; an all-blank line gives "".
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Words split on blanks, "double quotes" holding blanks.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::string word;
    bool quoted = false;
    bool any = false;
    // Quote marks are dropped and toggle splitting; a quote sets any, so an empty pair still
    // yields a word. Example: a "b c" "" gives a, b c and an empty word, and x"y z" gives xy z.
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any)
                out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        out.push_back(word);
    return out;
}

// Removes one pair of matching outer quotes, single or double: 'a b' gives a b, while 'a" stays as
// it is.
std::string unquoted(std::string value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

bool readServiceUnit(const std::string& path, ServiceUnit& unit, std::string& why)
{
    // Fields for keys the file lacks keep what the caller set; a repeated key keeps its last
    // value, except Environment and EnvironmentFile, which add up.
    std::istringstream in(readFile(path));
    if (in.str().empty()) {
        why = path + ": empty or unreadable";
        return false;
    }
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        std::string next;
        // A trailing backslash joins the next line with one blank in its place, before trimming;
        // on the file's last line the backslash stays.
        while (!line.empty() && line.back() == '\\' && std::getline(in, next))
            line = line.substr(0, line.size() - 1) + " " + next;
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[') {
            section = line;
            continue;
        }
        // Other sections such as [Unit] and [Install] are skipped unchecked.
        if (section != "[Service]")
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            why = "not a setting: " + line;
            return false;
        }
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (key == "ExecStart") {
            unit.execStart = words(value);
            // A prefix such as - or @ means the first word does not start with /, so the unit is
            // rejected.
            if (unit.execStart.empty() || unit.execStart[0].front() != '/') {
                why = "ExecStart must be an absolute path without prefixes: " + value;
                return false;
            }
        } else if (key == "User") {
            unit.user = value;
        } else if (key == "Group") {
            unit.group = value;
        } else if (key == "EnvironmentFile") {
            unit.environmentFiles.push_back(value);
        } else if (key == "Environment") {
            // Each word is one assignment: Environment="A=1 2" B=3 gives A=1 2 and B=3.
            for (const std::string& assignment : words(value))
                unit.environment.push_back(assignment);
        } else if (key == "RuntimeDirectory") {
            unit.runtimeDirectory = value;
        } else if (key == "RuntimeDirectoryMode") {
            unit.runtimeDirectoryMode = value;
        } else if (key == "StateDirectory") {
            unit.stateDirectory = value;
        } else if (key == "StateDirectoryMode") {
            unit.stateDirectoryMode = value;
        } else if (key == "UMask") {
            unit.umask = value;
        } else if (key == "NoNewPrivileges") {
            unit.noNewPrivileges = value == "yes" || value == "true" || value == "1";
        } else if (!kNotRebuilt.count(key)) {
            why = "the test's service runner does not know " + key + "=";
            return false;
        }
    }
    // A later ExecStart replaces an earlier one; with none the parse fails even when every line
    // was understood.
    if (unit.execStart.empty())
        why = path + " has no ExecStart";
    return !unit.execStart.empty();
}

std::map<std::string, std::string> readEnvironmentFile(const std::string& text)
{
    std::map<std::string, std::string> vars;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const auto equals = line.find('=');
        // Unlike the unit, a line without = is skipped silently, and a later line for the same
        // name wins: NAME = "a b" gives a b.
        if (equals != std::string::npos)
            vars[trimmed(line.substr(0, equals))] = unquoted(trimmed(line.substr(equals + 1)));
    }
    return vars;
}

std::vector<std::string> expandCommand(const std::vector<std::string>& command, const std::map<std::string, std::string>& vars)
{
    const auto value = [&vars](const std::string& name) {
        const auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    };
    std::vector<std::string> out;
    for (const std::string& word : command) {
        // A word that is all $NAME stands for its value split into words: ARGS="-v --port 80"
        // gives three arguments, and an unset ARGS gives none. A bare $ stays, as the size must
        // exceed one.
        if (word.size() > 1 && word[0] == '$' && word[1] != '{') {
            for (const std::string& part : words(value(word.substr(1))))
                out.push_back(part);
            continue;
        }
        std::string expanded = word;
        // ${NAME} is replaced in place and the word stays one argument; the search resumes after
        // the inserted text, so a value holding ${ is not expanded again. Example:
        // --dir=${STATE_DIRECTORY}/db with /var/lib/x gives --dir=/var/lib/x/db.
        for (auto at = expanded.find("${"); at != std::string::npos; at = expanded.find("${", at)) {
            const auto end = expanded.find('}', at);
            if (end == std::string::npos)
                break;
            const std::string replacement = value(expanded.substr(at + 2, end - at - 2));
            expanded.replace(at, end - at + 1, replacement);
            at += replacement.size();
        }
        out.push_back(expanded);
    }
    return out;
}

Child startService(const ServiceUnit& unit, const std::string& netns, const std::string& logPath, std::string& why)
{
    // The account gives home, shell and uid, and the primary group unless Group= names another.
    const passwd* account = getpwnam(unit.user.c_str());
    if (!account) {
        why = "no user " + unit.user;
        return {};
    }
    const std::string home = account->pw_dir;
    const std::string shell = account->pw_shell;
    const uid_t uid = account->pw_uid;
    gid_t gid = account->pw_gid;
    if (!unit.group.empty()) {
        const group* g = getgrnam(unit.group.c_str());
        if (!g) {
            why = "no group " + unit.group;
            return {};
        }
        gid = g->gr_gid;
    }
    // These come first, so Environment= and then the environment files can override them, PATH and
    // HOME included.
    std::map<std::string, std::string> vars = {
        {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
        {"USER", unit.user}, {"LOGNAME", unit.user}, {"HOME", home}, {"SHELL", shell},
    };
    // The directories as systemd makes them before the program starts, owned by its user.
    const auto makeDirectory = [&](const std::string& path, const std::string& mode) {
        std::filesystem::create_directories(path);
        // The mode is parsed as octal, so "0750" gives 488; chown to another user needs the test
        // to run as root.
        return chown(path.c_str(), uid, gid) == 0 && chmod(path.c_str(), static_cast<mode_t>(std::strtol(mode.c_str(), nullptr, 8))) == 0;
    };
    if (!unit.runtimeDirectory.empty()) {
        vars["RUNTIME_DIRECTORY"] = "/run/" + unit.runtimeDirectory;
        if (!makeDirectory(vars["RUNTIME_DIRECTORY"], unit.runtimeDirectoryMode)) {
            why = "cannot make " + vars["RUNTIME_DIRECTORY"];
            return {};
        }
    }
    if (!unit.stateDirectory.empty()) {
        vars["STATE_DIRECTORY"] = "/var/lib/" + unit.stateDirectory;
        if (!makeDirectory(vars["STATE_DIRECTORY"], unit.stateDirectoryMode)) {
            why = "cannot make " + vars["STATE_DIRECTORY"];
            return {};
        }
    }
    for (const std::string& assignment : unit.environment)
        if (const auto equals = assignment.find('='); equals != std::string::npos)
            vars[assignment.substr(0, equals)] = assignment.substr(equals + 1);
    // Read by systemd as root, before the switch to the user; later files win.
    for (std::string file : unit.environmentFiles) {
        // Without the leading -, a file the test process cannot read fails the start.
        const bool optional = file.front() == '-';
        if (optional)
            file = file.substr(1);
        if (access(file.c_str(), R_OK) != 0) {
            if (optional)
                continue;
            why = "no environment file " + file;
            return {};
        }
        for (const auto& [name, value] : readEnvironmentFile(readFile(file)))
            vars[name] = value;
    }
    std::vector<std::string> argv;
    if (!netns.empty())
        argv = {"ip", "netns", "exec", netns};
    // env -i drops everything the test inherited; the program sees only vars, in the map's name
    // order.
    argv.insert(argv.end(), {"/usr/bin/env", "-i"});
    for (const auto& [name, value] : vars)
        argv.push_back(name + "=" + value);
    // sh gets the umask as $0 and the rest as $@: it sets the umask, which setpriv and the program
    // inherit, then execs setpriv, which takes on uid, gid and the user's supplementary groups.
    argv.insert(argv.end(), {"/bin/sh", "-c", "umask \"$0\" && exec \"$@\"", unit.umask, "/usr/bin/setpriv",
                             "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--init-groups"});
    if (unit.noNewPrivileges)
        argv.push_back("--no-new-privs");
    argv.push_back("--");
    // Expansion sees the final variables, so $STATE_DIRECTORY and values from the environment
    // files can be used.
    for (const std::string& word : expandCommand(unit.execStart, vars))
        argv.push_back(word);
    Child child = spawnProgram(argv, withEnv({}, "/"), logPath);
    if (child.pid < 0)
        why = "cannot start " + unit.execStart[0];
    return child;
}

void stopService(const ServiceUnit& unit, Child& service)
{
    // Only the runtime directory goes; the state directory under /var/lib stays.
    stop(service);
    if (!unit.runtimeDirectory.empty())
        std::filesystem::remove_all("/run/" + unit.runtimeDirectory);
}

}  // namespace tamovox::testing
