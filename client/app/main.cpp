// Tamo-Vox, the push-to-talk client of a leisure telephony voice network.
#include "startup.h"
#include "toolkit_language.h"
#include "client/core/config.h"
#include "client/platform/machine_identity.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <vector>

namespace {
// "--print-machine-id": the identifier the web server knows this PC by, for enrolment scripts.
int printMachineId()
{
    const std::string& forced = tamovox::config().machineId;
    const std::string id = !forced.empty() ? forced : tamovox::deriveMachineId();
    std::printf("%s\n", id.c_str());
    return 0;
}

// On a Wayland session with XWayland there (DISPLAY set) the client runs through it unless the
// user chose a platform: the skinned layout places its secondary windows beside the main window,
// which only X11 lets a program do. Without XWayland the toolkit runs natively.
bool runThroughXWayland(int argc, char* argv[])
{
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    if ((chosen && *chosen) || !display || !*display)
        return false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return false;
    return true;
}
}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--print-machine-id") == 0)
        return printMachineId();
    // Asked on the command line rather than in the environment, which the programs the client
    // starts (the speech companion, the browser) inherit.
    static char platformOption[] = "-platform";
    static char x11[] = "xcb";
    std::vector<char*> args(argv, argv + argc);
    if (runThroughXWayland(argc, argv))
        args.insert(args.begin() + 1, {platformOption, x11});
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    QApplication app(count, args.data());
    QApplication::setApplicationName("Tamo-Vox");
    tamovox::useFrenchToolkit();
    const int exitCode = tamovox::runClient();
    // The transport and render threads run until the process ends: leave without running the
    // static destructors of what they still use. _exit rather than std::_Exit: the same for us,
    // but a sanitizer build sees it and can still report and set the exit status.
    std::fflush(nullptr);
    _exit(exitCode);
}
