// A call between two real clients, A holding push-to-talk and B listening, admitted by their
// logins at the real web server, while the servers are restarted the way an update or a crash
// does it. No client is restarted and no user does anything: B hears A again, A's next colour
// reaches the restarted web server, and an operator's order given just before a crash still
// closes the client it is for.
#include "tests/server_web/web_server_process.h"
#include "call_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

namespace tamovox::e2e {
namespace {

using tamovox::testing::WebServerProcess;

constexpr double kSilenceRms = 100;
constexpr double kToneRms = 2000;
constexpr int kArrivalMs = 30000;  // generous: only a fault takes this long, a busy machine does not
constexpr int kAccountA = 20001;
constexpr int kAccountB = 20002;
// The PARAMS knob (56 px from 25, 220 on the main window) and the colour box of the params window.
constexpr int kParamsKnobX = 53, kParamsKnobY = 248;
constexpr int kColourBoxX = 67, kColourBoxY = 390;

class Restarts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = CallNetwork::missingPrerequisite(); !why.empty())
            GTEST_SKIP() << why;
        net = std::make_unique<CallNetwork>();
        // The voice server admits only the clients whose logins the web server tells it of.
        web = std::make_unique<WebServerProcess>(TAMOVOX_WEB_SERVER_BINARY,
                                                 std::vector<std::string>{"--voice-control", net->voiceLoginPath()});
        ASSERT_TRUE(web->started()) << web->log().toStdString();
        ASSERT_EQ(web->enrol("4000000000000001", "Anne"), kAccountA) << web->lastError().toStdString();
        ASSERT_EQ(web->enrol("4000000000000002", "Bruno"), kAccountB) << web->lastError().toStdString();
        ASSERT_TRUE(net->startPulse({"earA", "earB", "--mouth", "mouthA=440"})) << net->why();
        ASSERT_TRUE(net->startVoiceServer(CallNetwork::Admission::Login)) << net->why();
        ASSERT_TRUE(net->startDisplay()) << net->why();
    }
    // The clients named (a, b), each once logged in and greeted, and both ears quiet.
    void startClients(const std::vector<Child*>& clients)
    {
        const std::vector<std::string> env = {"TAMOVOX_WEB_URL=" + web->url().toStdString(),
                                              "TAMOVOX_CA_FILE=" + web->caFile().toStdString(), "NO_PROXY=*"};
        for (Child* client : clients) {
            const bool isA = client == &a;
            *client = net->startClient({isA ? "a" : "b", isA ? "4000000000000001" : "4000000000000002", "mouthA.monitor",
                                        isA ? "earA" : "earB", env});
            const unsigned long window = net->mainWindowOf(*client);
            ASSERT_NE(window, 0u) << readFile(client->log);
            if (isA)
                windowA = window;
            // Without a window manager each opens at the same place: B out of A's way, for clicks.
            else
                ASSERT_TRUE(net->moveWindow(window, 880, 0));
        }
        for (const Child* client : clients)
            ASSERT_TRUE(waitForText(client->log, "greeting: Bonjour", kArrivalMs)) << readFile(client->log);
        ASSERT_TRUE(net->waitForChimesPlayed(kArrivalMs));
        ASSERT_TRUE(net->waitForSilence("earB.monitor", kSilenceRms, kArrivalMs));
    }
    void TearDown() override
    {
        if (net && HasFailure()) {
            for (const Child* c : {&a, &b})
                if (!c->log.empty())
                    std::fprintf(stderr, "---- %s\n%s\n", c->log.c_str(), readFile(c->log).c_str());
            std::fprintf(stderr, "---- voice server\n%s\n", readFile(net->dir() + "/voice-server.log").c_str());
            if (web)
                std::fprintf(stderr, "---- web server\n%s\n", web->log().toStdString().c_str());
        }
    }
    bool bHearsA() { return net->waitForSound("earB.monitor", kToneRms, kArrivalMs); }

    // A chooses a colour in its params window, as its user does: the client posts it.
    void chooseColourOnA()
    {
        ASSERT_TRUE(net->click(windowA, kParamsKnobX, kParamsKnobY));
        const unsigned long params = net->waitForWindowOf(a, "^Tamo-Vox Params$");
        ASSERT_NE(params, 0u) << "the params window did not open";
        // The window grows into place: the click is made again until the chooser is there.
        unsigned long chooser = 0;
        waitUntil(
            [&] {
                net->click(params, kColourBoxX, kColourBoxY);
                return (chooser = net->windowOf(a, "^Couleur du fond$")) != 0;
            },
            kArrivalMs, 500);
        ASSERT_NE(chooser, 0u) << "the colour chooser did not open";
        ASSERT_TRUE(net->pressKey(chooser, "Return"));
    }

    std::unique_ptr<CallNetwork> net;
    std::unique_ptr<WebServerProcess> web;
    Child a, b;
    unsigned long windowA = 0;
};

TEST_F(Restarts, TheCallResumesAfterEitherServerComesBack)
{
    ASSERT_NO_FATAL_FAILURE(startClients({&a, &b}));
    ASSERT_TRUE(net->keyDown(windowA, "space"));
    ASSERT_TRUE(bHearsA()) << "the call never started";

    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "voice server killed" : "voice server stopped");
        EXPECT_EQ(net->killVoiceServer(signal), signal == SIGKILL ? 128 + SIGKILL : 0);
        EXPECT_TRUE(net->waitForSilence("earB.monitor", kSilenceRms, kArrivalMs)) << "B still hears A without a server";
        ASSERT_TRUE(net->startVoiceServer(CallNetwork::Admission::Login)) << net->why();
        EXPECT_TRUE(bHearsA()) << "B does not hear A again";
    }

    // The web server is not on the call's path: the call goes on while it is down.
    EXPECT_EQ(web->kill(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(bHearsA());
    ASSERT_TRUE(web->restart()) << web->log().toStdString();
    EXPECT_TRUE(bHearsA());
    ASSERT_TRUE(net->keyUp(windowA, "space"));

    // A, which logged in before the restart, changes its colour: the new web server takes it.
    ASSERT_NO_FATAL_FAILURE(chooseColourOnA());
    EXPECT_TRUE(waitForText(a.log, "colour upload: status 200", kArrivalMs)) << readFile(a.log);
    EXPECT_TRUE(alive(a));
    EXPECT_TRUE(alive(b));
}

// B alone: a status request comes from an address, and one address has one status.
TEST_F(Restarts, AnOrderGivenJustBeforeACrashStillClosesTheClient)
{
    ASSERT_NO_FATAL_FAILURE(startClients({&b}));
    ASSERT_TRUE(net->voiceServerCommand({"order", std::to_string(kAccountB), "ban"}));
    EXPECT_EQ(net->killVoiceServer(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(net->startVoiceServer(CallNetwork::Admission::Login)) << net->why();
    EXPECT_NE(readFile(net->dir() + "/voice-server.log").find("1 orders, "), std::string::npos);
    // The refusal's box closes by itself here (TAMOVOX_UNATTENDED), and the client with it.
    EXPECT_EQ(waitExit(b, kArrivalMs), 0) << "B was not closed";
    EXPECT_NE(readFile(b.log).find("message: Info du Superviseur | Vous n'êtes pas ou plus autorisé"), std::string::npos);
}

}  // namespace
}  // namespace tamovox::e2e
