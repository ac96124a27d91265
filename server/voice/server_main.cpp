// tamovox-voice-server: the ctl subcommand talks to a running server; otherwise the options are
// read and the event loop runs until a signal.
#include "admin.h"
#include "server_loop.h"
#include "server_options.h"

#include <cstring>

int main(int argc, char** argv)
{
    using namespace tamovox::voice;
    if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0)
        return runControlCommand(argc - 2, argv + 2);
    Options options;
    switch (parseOptions(argc, argv, options)) {
    case ParseOutcome::Help: return 0;
    case ParseOutcome::UsageError: return 2;
    case ParseOutcome::Run: break;
    }
    return runServer(options);
}
