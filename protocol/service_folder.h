// Where a server keeps its files when no folder is given, the same rule for both servers: the
// service manager's state directory, else the user's XDG folder, else its fallback under $HOME.
// Any thread; no Qt.
#pragma once

#include <string>

namespace tamovox {

// The first folder of $STATE_DIRECTORY when set (a service's StateDirectory=), else
// $<xdgVariable>/<name>, else $HOME/<homeFallback>/<name>. Always absolute: a relative variable
// is ignored as the XDG rules ask. Empty when none of them gives an absolute folder.
std::string defaultServiceFolder(const char* xdgVariable, const char* homeFallback, const char* name);

// The folder as an absolute path (against the working folder), made with its parents when
// missing, the last one with mode 0700; empty with the reason in error when it cannot be.
std::string prepareServiceFolder(const std::string& folder, std::string& error);

}  // namespace tamovox
