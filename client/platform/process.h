// Other programs of this user's session: finding one by its command name and starting one.
// Any thread.
#pragma once

#include <string>
#include <vector>

namespace tamovox {

// True when a process whose command name is name (any case) runs. procRoot is /proc; a missing
// process list counts as not running.
bool processRunning(const char* name, const std::string& procRoot = "/proc");

// Starts path with arguments and does not wait for it; 0, or the error number.
[[nodiscard]] int startProcess(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace tamovox
