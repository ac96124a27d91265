// The real client obeys the real voice server's supervisor: an operator order for its account
// reaches it as a status reply, and the client shows the order's word and ends normally; an update
// opens the installer page through the desktop's opener first.
#include "tests/server_voice/voice_server_process.h"
#include "tests/support/client_process.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace tamovox::testing;

// A folder of the test's own for the client's runtime files and log, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        char name[] = "/tmp/tamovox-supervisor-test-XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempFolder()
    {
        if (!path_.empty())
            std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A stand-in for the desktop's opener, first on the client's PATH: it writes down what it was given.
std::string writeOpener(const std::string& folder)
{
    const std::string bin = folder + "/bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"$@\" >> " << folder << "/opened\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    return bin;
}

std::vector<std::string> clientEnv(const std::string& runtime, const std::string& server)
{
    return {"TAMOVOX_LOG=1", "TAMOVOX_MACHINE_ID=0000000305441741", "XDG_RUNTIME_DIR=" + runtime,
            "PULSE_SERVER=unix:" + runtime + "/no-sound-server",
            "TAMOVOX_WEB_URL=https://127.0.0.1:9",  // nothing listens: fetches fail at once
            "TAMOVOX_VOICE_SERVER=" + server,
            "PATH=" + writeOpener(runtime) + ":" + std::getenv("PATH")};
}

TEST(SupervisorOrder, ClientShowsTheOrderThenEndsNormally)
{
    struct Case {
        const char* order;
        const char* message;
        const char* opened;  // what the desktop's opener was given, if anything
    };
    const Case table[] = {
        {"update", "message: Info du Superviseur | Votre application doit être mise à jour",
         "https://127.0.0.1:9/installer.php"},
        {"ban",
         "message: Info du Superviseur | Vous n'êtes pas ou plus autorisé\\nà utiliser notre application Tamo-Vox\\n"
         "veuillez contacter le concepteur",
         nullptr},
        {"close",
         "message: Info du Superviseur | Le superviseur va fermer\\nautomatiquement votre application\\ndans 20 secondes",
         nullptr},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.order);
        LoopbackAddress address;
        ASSERT_FALSE(address.text().empty()) << "no loopback address could be had";
        VoiceServerProcess server(address.text());
        ASSERT_TRUE(server.running()) << server.why();
        // The client logs in as the guest (no web server answers), so the order names that account.
        ASSERT_EQ(server.ctl({"order", "19704", c.order}), 0);
        TempFolder runtime;
        ASSERT_FALSE(runtime.path().empty());
        // On a real display: the offscreen platform has no desktop opener.
        XvfbDisplay display;
        ASSERT_TRUE(display.start(runtime.path() + "/xvfb.log")) << display.why();
        std::vector<std::string> env = clientEnv(runtime.path(), address.text());
        env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", display.env(), "TAMOVOX_UNATTENDED=1"});
        ClientProcess client(TAMOVOX_CLIENT_BINARY, TAMOVOX_SKIN_DIR, env, runtime.path() + "/client.log");
        EXPECT_EQ(client.waitForExit(), 0) << client.log();
        const std::string log = client.log();
        const std::size_t message = log.find(c.message);
        EXPECT_NE(message, std::string::npos) << log;
        EXPECT_LT(message, log.find("shutdown: done")) << "the word first, then the end";
        // The opener runs apart from the client and may write after the client has ended.
        if (c.opened)
            waitForText(runtime.path() + "/opened", "\n", 10000);
        const std::string opened = readFile(runtime.path() + "/opened");
        if (c.opened)
            EXPECT_EQ(opened, std::string(c.opened) + "\n");
        else
            EXPECT_EQ(opened, "") << "no page is opened for this order";
        EXPECT_EQ(server.stop(), 0);
    }
}

// The toolkit ends the program when its display goes away; a worker waiting for the dialog it asked
// the main thread for must not keep the process from ending.
TEST(SupervisorOrder, ClientWhoseDisplayDiesUnderTheDialogEnds)
{
    LoopbackAddress address;
    ASSERT_FALSE(address.text().empty()) << "no loopback address could be had";
    VoiceServerProcess server(address.text());
    ASSERT_TRUE(server.running()) << server.why();
    ASSERT_EQ(server.ctl({"order", "19704", "close"}), 0);
    TempFolder runtime;
    ASSERT_FALSE(runtime.path().empty());
    XvfbDisplay display;
    ASSERT_TRUE(display.start(runtime.path() + "/xvfb.log")) << display.why();
    // The sound failure's box closes itself after 8 s, and the dialog would after 8 s more.
    std::vector<std::string> env = clientEnv(runtime.path(), address.text());
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", display.env(), "TAMOVOX_UNATTENDED=8"});
    ClientProcess client(TAMOVOX_CLIENT_BINARY, TAMOVOX_SKIN_DIR, env, runtime.path() + "/client.log");
    ASSERT_TRUE(client.waitFor("message: Info du Superviseur | Le superviseur va fermer")) << client.log();
    display.stop();
    EXPECT_EQ(client.waitForExit(), 1) << "it should end as the toolkit asks, not wait for ever or for the dialog\n"
                                       << client.log();
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
