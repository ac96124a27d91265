// Where the client reads its skin: it opens each skin file by bare name, so the chosen folder
// becomes its working folder at start, before any file is opened. Main thread.
#pragma once

#include <string>

namespace tamovox {

// The first folder that holds the skin: the working folder (a build's skin-files, where ./run and
// the tests start the client), the installed skin beside the program (<prefix>/share/tamovox/skin
// for <prefix>/bin/tamovox), or a build tree's skin-files beside its bin folder. The working
// folder when none does: the missing files are then reported as usual.
std::string chooseSkinFolder(const std::string& workingFolder, const std::string& programFolder);

// Makes chooseSkinFolder's answer the working folder; false, with a line on standard error, when
// it cannot.
bool enterSkinFolder(const std::string& programFolder);

}  // namespace tamovox
