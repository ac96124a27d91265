// Who may use the operator socket: its owner always; a user of another account in the server's
// group (as the packaged web server's is) only with --control-access group; anyone else never.
// The other account is nobody, given the server's group or none by setpriv.
#include "voice_server_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tamovox {
namespace {

using namespace tamovox::testing;

TEST(OperatorAccess, TheServersGroupIsLetInOnlyWhenAsked)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user";
    struct Case {
        const char* access;
        bool groupMember;
        bool taken;
    } cases[] = {
        {"owner", true, false},
        {"group", true, true},
        {"group", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.access) + (c.groupMember ? ", in the group" : ", outside it"));
        LoopbackAddress address;
        ASSERT_FALSE(address.text().empty()) << "no loopback address could be had";
        VoiceServerProcess server(address.text(), "login", false, {"--control-access", c.access});
        ASSERT_TRUE(server.running()) << server.why();
        // As a runtime directory of the server's, which its group may enter.
        ASSERT_EQ(chmod(server.folder().c_str(), 0750), 0);
        const std::string groups = c.groupMember ? "--groups=" + std::to_string(getgid()) : "--clear-groups";
        const std::string log = server.folder() + "/other.log";
        const int status = runProgram({"setpriv", "--reuid=65534", "--regid=65534", groups, TAMOVOX_VOICE_SERVER_BINARY, "ctl",
                                       "--socket", server.socketPath(), "login", "127.0.3.9", "513"},
                                      {}, log);
        EXPECT_EQ(status == 0, c.taken) << readFile(log);
        EXPECT_EQ(readFile(log).find("ok login 127.0.3.9 513") != std::string::npos, c.taken) << readFile(log);
        EXPECT_EQ(server.login("127.0.3.10", 514), 0) << "the owner, always";
    }
}

}  // namespace
}  // namespace tamovox
