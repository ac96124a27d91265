/*
 * Finds processes by scanning the numeric entries of a proc directory and reading each one's comm
 * line. Starts programs with posix_spawn, passing this process's environment.
 */
#include "process.h"

#include <dirent.h>
#include <spawn.h>
#include <strings.h>

#include <fstream>

extern char** environ;

namespace tamovox {

bool processRunning(const char* name, const std::string& procRoot)
{
    DIR* dir = opendir(procRoot.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        // Only entries beginning with a digit are process ids; self, sys and the other entries are
        // skipped.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream comm(procRoot + "/" + entry->d_name + "/comm");
        std::string command;
        if (std::getline(comm, command) && strcasecmp(command.c_str(), name) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

int startProcess(const std::string& path, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Path is run as given, with no PATH search. The child's pid is not kept; the result is 0 or
    // posix_spawn's error number.
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
}

}  // namespace tamovox
