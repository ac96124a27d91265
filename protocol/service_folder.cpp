/*
 * Picks and creates a server's folder. defaultServiceFolder takes the first absolute folder given
 * by three environment variables. prepareServiceFolder normalizes the chosen folder, creates it
 * with its parents and checks that it is a directory. Both report failure as an empty string.
 */
#include "service_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tamovox {

namespace {

std::string absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

}  // namespace

std::string defaultServiceFolder(const char* xdgVariable, const char* homeFallback, const char* name)
{
    // systemd may list several state directories, separated by colons: the first is ours.
    if (std::string state = absoluteVariable("STATE_DIRECTORY"); !state.empty())
        return state.substr(0, state.find(':'));
    if (std::string xdg = absoluteVariable(xdgVariable); !xdg.empty())
        return xdg + "/" + name;
    if (std::string home = absoluteVariable("HOME"); !home.empty())
        return home + "/" + homeFallback + "/" + name;
    return {};
}

std::string prepareServiceFolder(const std::string& folder, std::string& error)
{
    if (folder.empty()) {
        error = "no folder given, and neither $STATE_DIRECTORY, the XDG folder nor $HOME is set";
        return {};
    }
    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, failure).lexically_normal();
    if (failure) {
        error = folder + ": " + failure.message();
        return {};
    }
    std::string path = absolute.string();
    // A trailing slash left by normalizing is dropped, except for "/" itself.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (absolute.has_parent_path())
        std::filesystem::create_directories(absolute.parent_path(), failure);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = path + ": " + std::strerror(errno);
        return {};
    }
    struct stat st{};
    // EEXIST also comes from a file of that name, hence the check; an existing folder keeps its
    // mode.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + " is not a folder";
        return {};
    }
    return path;
}

}  // namespace tamovox
