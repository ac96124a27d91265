#include "skin_folder.h"

#include "client/core/lifecycle_log.h"
#include "client/mainwindow/animation.h"
#include "client/mainwindow/lamps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tamovox {

namespace {

bool isFile(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Two files no other folder would hold; a skin with one of them missing is still this skin, and
// the missing one is reported.
bool holdsSkin(const std::string& folder)
{
    return isFile(folder + "/" + kAnimationFile) || isFile(folder + "/" + kLampContainerFile);
}

}  // namespace

std::string chooseSkinFolder(const std::string& workingFolder, const std::string& programFolder)
{
    for (const std::string& folder :
         {workingFolder, programFolder + "/../share/tamovox/skin", programFolder + "/../skin-files"})
        if (holdsSkin(folder))
            return folder;
    return workingFolder;
}

bool enterSkinFolder(const std::string& programFolder)
{
    char* here = ::getcwd(nullptr, 0);
    const std::string working = here ? here : ".";
    std::free(here);
    const std::string folder = chooseSkinFolder(working, programFolder);
    if (folder == working)
        return true;
    if (::chdir(folder.c_str()) != 0) {
        logDiagnostic("dossier du skin " + folder + " : " + std::strerror(errno));
        return false;
    }
    logLifecycle("start: skin folder " + folder);
    return true;
}

}  // namespace tamovox
