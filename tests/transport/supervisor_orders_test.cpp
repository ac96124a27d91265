// The real client obeys the real voice server's supervisor: an operator order for its account
// reaches it as a status reply, and the client shows the order's word and ends normally.
#include "tests/server_voice/voice_server_process.h"
#include "tests/support/client_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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

TEST(SupervisorOrder, ClientShowsTheOrderThenEndsNormally)
{
    struct Case {
        const char* order;
        const char* message;
    };
    const Case table[] = {
        {"ban",
         "message: Info du Superviseur | Vous n'êtes pas ou plus autorisé\\nà utiliser notre application Tamo-Vox\\n"
         "veuillez contacter le concepteur"},
        {"close",
         "message: Info du Superviseur | Le superviseur va fermer\\nautomatiquement votre application\\ndans 20 secondes"},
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
        ClientProcess client(TAMOVOX_CLIENT_BINARY, TAMOVOX_SKIN_DIR,
                             {"QT_QPA_PLATFORM=offscreen", "TAMOVOX_LOG=1", "TAMOVOX_UNATTENDED=1",
                              "TAMOVOX_MACHINE_ID=0000000305441741", "XDG_RUNTIME_DIR=" + runtime.path(),
                              "PULSE_SERVER=unix:" + runtime.path() + "/no-sound-server",
                              "TAMOVOX_WEB_URL=https://127.0.0.1:9",  // nothing listens: fetches fail at once
                              "TAMOVOX_VOICE_SERVER=" + address.text()},
                             runtime.path() + "/client.log");
        EXPECT_EQ(client.waitForExit(), 0) << client.log();
        const std::string log = client.log();
        const std::size_t message = log.find(c.message);
        EXPECT_NE(message, std::string::npos) << log;
        EXPECT_LT(message, log.find("shutdown: done")) << "the word first, then the end";
        EXPECT_EQ(server.stop(), 0);
    }
}

}  // namespace
