// The web server's admin commands on its database: enrol, approve, set-status, backup and check.
// Each takes the options after its name and returns the program's exit code. Main thread only.
#pragma once

#include "server_options.h"

#include <string>

namespace tamovox::web {

int enrolCommand(const Options& o);
int approveCommand(const Options& o);
int setStatusCommand(const Options& o);
int backupCommand(const Options& o);
int checkCommand(const Options& o);

}  // namespace tamovox::web
