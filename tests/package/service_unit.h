// A systemd service started the way systemd would start it, for machines where systemd does not
// run (CI's): the unit's ExecStart with its environment files and variables expanded, as its
// User= and Group= with their supplementary groups, in a clean environment with the variables
// systemd sets, its UMask=, NoNewPrivileges=, "/" as working folder, and its runtime and state
// directories made as systemd makes them. The sandbox cannot be rebuilt here; a key the runner
// knows nothing of fails the parse, so that a new one is never silently left out.
#pragma once

#include "tests/support/processes.h"

#include <map>
#include <string>
#include <vector>

namespace tamovox::testing {

struct ServiceUnit {
    std::vector<std::string> execStart;         // as written, split into words
    std::string user = "root";
    std::string group;                          // the user's own when empty
    std::vector<std::string> environmentFiles;  // "-" first: may be missing
    std::vector<std::string> environment;       // NAME=value
    std::string runtimeDirectory;
    std::string runtimeDirectoryMode = "0755";
    std::string stateDirectory;
    std::string stateDirectoryMode = "0755";
    std::string umask = "0022";
    bool noNewPrivileges = false;
};

// Reads the [Service] section of a unit file; false with why when it holds what the runner
// cannot do.
bool readServiceUnit(const std::string& path, ServiceUnit& unit, std::string& why);

// The variables of a systemd environment file (KEY=value lines; # and ; comments; quotes removed).
std::map<std::string, std::string> readEnvironmentFile(const std::string& text);

// ExecStart's words with $NAME (split on blanks) and ${NAME} (kept whole) replaced.
std::vector<std::string> expandCommand(const std::vector<std::string>& words, const std::map<std::string, std::string>& vars);

// Starts the unit's program, in the network namespace netns when not empty, output to logPath.
// pid -1 with why when it cannot.
Child startService(const ServiceUnit& unit, const std::string& netns, const std::string& logPath, std::string& why);
// Stops it and removes its runtime directory, as systemd does when a service stops.
void stopService(const ServiceUnit& unit, Child& service);

}  // namespace tamovox::testing
