// Who may use the operator socket: its owner always; a user of another account in the server's
// group (as the packaged web server's is) only with --control-access group; anyone else never.
// The login socket is always open to that group, whatever the operator socket's access.
// The other account is nobody, given the server's group or none by setpriv.
#include "voice_server_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

namespace tamovox {
namespace {

using namespace tamovox::testing;

TEST(OperatorAccess, TheServersGroupIsLetInOnlyWhenAskedAndAlwaysToTheLoginSocket)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user";
    struct Case {
        const char* access;
        bool groupMember;
        bool controlTaken;
        bool loginTaken;
    } cases[] = {
        {"owner", true, false, true},
        {"group", true, true, true},
        {"group", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.access) + (c.groupMember ? ", in the group" : ", outside it"));
        LoopbackAddress address;
        ASSERT_FALSE(address.text().empty()) << "no loopback address could be had";
        VoiceServerProcess server(address.text(), "login", true, {"--control-access", c.access});
        ASSERT_TRUE(server.running()) << server.why();
        // As a runtime directory of the server's, which its group may enter.
        ASSERT_EQ(chmod(server.folder().c_str(), 0750), 0);
        const std::string groups = c.groupMember ? "--groups=" + std::to_string(getgid()) : "--clear-groups";
        const std::pair<std::string, bool> sockets[] = {{server.socketPath(), c.controlTaken},
                                                        {server.loginPath(), c.loginTaken}};
        for (const auto& [socket, taken] : sockets) {
            SCOPED_TRACE(socket);
            const std::string log = server.folder() + "/other.log";
            std::remove(log.c_str());  // runProgram appends
            const int status = runProgram({"setpriv", "--reuid=65534", "--regid=65534", groups, TAMOVOX_VOICE_SERVER_BINARY,
                                           "ctl", "--socket", socket, "login", "127.0.3.9", "513"},
                                          {}, log);
            EXPECT_EQ(status == 0, taken) << readFile(log);
            EXPECT_EQ(readFile(log).find("ok login 127.0.3.9 513") != std::string::npos, taken) << readFile(log);
        }
        EXPECT_EQ(server.login("127.0.3.10", 514), 0) << "the owner, always";
    }
}

}  // namespace
}  // namespace tamovox
