// The web server's admin commands on its database: enrol, approve, set-status, backup and check.
// Each takes the options after its name and returns the program's exit code. Main thread only.
#pragma once

#include <map>
#include <string>

namespace tamovox::web {

int enrolCommand(const std::map<std::string, std::string>& o);
int approveCommand(const std::map<std::string, std::string>& o);
int setStatusCommand(const std::map<std::string, std::string>& o);
int backupCommand(const std::map<std::string, std::string>& o);
int checkCommand(const std::map<std::string, std::string>& o);

}  // namespace tamovox::web
