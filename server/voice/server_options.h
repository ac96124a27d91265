// The server's command line: its options, the usage text and their parsing. Main thread only,
// before the loop starts.
#pragma once

#include "admin.h"
#include "admission.h"
#include "relay.h"
#include "state_keeper.h"

#include <string>

namespace tamovox::voice {

// The cores this process may run on, at most one a channel.
int defaultRelayThreads();

struct Options {
    std::string bindAddress = "127.0.0.1";                   // IPv4 text; 0.0.0.0 for all
    int portOffset = 0;                                      // added to every port
    std::string controlSocket = defaultControlSocketPath();  // the operator's Unix socket
    std::string controlStream;                               // the same commands on a stream socket; none when empty
    ControlAccess controlAccess = ControlAccess::Owner;      // whether the group may use the operator's sockets too
    std::string loginSocket;                                 // a socket taking only login lines; none when empty
    std::string loginStream;                                 // the same on a stream socket; none when empty
    int talkerId = 0;                                        // talker number carried by Opus streams
    int statsSeconds = 60;                                   // counters logged this often [s]; 0: only at exit
    AdmissionMode admission = AdmissionMode::Login;          // login: only addresses the web server vouched for
    int loginTtlSeconds = 86400;                             // how long a login admits its address [s]
    std::string stateFolder = defaultStateFolder();          // orders and logins kept across restarts
    int talkerRate = 40;                                     // voice datagrams a second a talker may have relayed
    int threads = defaultRelayThreads();                     // relay threads, 1..kChannels
};

enum class ParseOutcome { Run, Help, UsageError };

// argv as main has it. Help has printed the usage text or the version to standard output;
// UsageError has logged why.
[[nodiscard]] ParseOutcome parseOptions(int argc, char** argv, Options& options);

}  // namespace tamovox::voice
