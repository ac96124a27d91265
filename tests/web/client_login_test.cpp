// The real client program against the real web server over TLS: greeting and profile at start,
// the guest path for an unknown PC, a refused login ending the program, and a stopped server.
#include "tests/server_web/web_server_process.h"

#include <QTemporaryDir>

#include "tests/support/client_process.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>


namespace {

using tamovox::testing::WebServerProcess;

// The real client against the given web server, with the lifecycle log on.
class ClientProcess {
public:
    // The environment points the client at the given server and CA file, turns off proxies and
    // makes it unattended only when asked (an empty TAMOVOX_UNATTENDED otherwise). XDG_RUNTIME_DIR
    // is the temporary directory and PULSE_SERVER names a socket that is never created there, so
    // the client has no sound server. The client's log goes to client.log in that directory.
    ClientProcess(const QString& machineId, const QString& webUrl, const QString& caFile, bool unattended = true)
        : process_(TAMOVOX_CLIENT_BINARY, TAMOVOX_SKIN_DIR,
                   {"QT_QPA_PLATFORM=offscreen", "TAMOVOX_LOG=1", unattended ? "TAMOVOX_UNATTENDED=1" : "TAMOVOX_UNATTENDED=",
                    "TAMOVOX_MACHINE_ID=" + machineId.toStdString(), "TAMOVOX_WEB_URL=" + webUrl.toStdString(),
                    "TAMOVOX_CA_FILE=" + caFile.toStdString(), "NO_PROXY=*",
                    "XDG_RUNTIME_DIR=" + runtime_.path().toStdString(),
                    "PULSE_SERVER=unix:" + runtime_.path().toStdString() + "/no-sound-server",
                    "TAMOVOX_VOICE_SERVER=" + voiceServer_.text()},  // nothing there
                   runtime_.filePath("client.log").toStdString())
    {
    }
    bool waitFor(const QString& text) { return process_.waitFor(text.toStdString()); }
    int waitForExit() { return process_.waitForExit(); }
    void terminate() { process_.terminate(); }
    // Asks the client to end and returns its exit status; the tests expect 0, so a terminated
    // client must still shut down cleanly.
    int stop()
    {
        terminate();
        return waitForExit();
    }
    bool running() { return process_.running(); }
    QString log() const { return QString::fromStdString(process_.log()); }

private:
    // Declared before process_ so that it and voiceServer_ exist before the constructor reads
    // their path and text for process_'s environment.
    QTemporaryDir runtime_;
    tamovox::testing::LoopbackAddress voiceServer_;
    tamovox::testing::ClientProcess process_;
};

class ClientLogin : public ::testing::Test {
protected:
    // Each test gets its own web server; SetUp stops the test with the server's log if it did not
    // start.
    WebServerProcess server{TAMOVOX_WEB_SERVER_BINARY};
    void SetUp() override { ASSERT_TRUE(server.started()) << server.log().toStdString(); }
};

TEST_F(ClientLogin, EnrolledPcIsGreetedAndGetsItsProfileAndColour)
{
    // enrol returns the new account number, positive on success; the extra arguments fill the
    // profile fields that the "own profile" line checks below.
    const int number = server.enrol("0000000305441741", "René Dupont",
                                    {"--first-name", "René", "--city", "Québec", "--phrase", "Vive la radio"});
    ASSERT_GT(number, 0);
    ClientProcess client("0000000305441741", server.url(), server.caFile());
    ASSERT_TRUE(client.waitFor("start: account fetches")) << client.log().toStdString();
    EXPECT_TRUE(client.log().contains(QString::fromUtf8("greeting: Bonjour René Dupont.  Sois le bienvenu sur notre réseau !")))
        << client.log().toStdString();
    // The fields are joined by " | ", and the field between first name and city is left empty by
    // this enrolment.
    EXPECT_TRUE(client.log().contains(QString::fromUtf8("own profile: René |  | Québec | Vive la radio |")));
    EXPECT_TRUE(client.log().contains("background colour: 000000"));
    EXPECT_FALSE(client.log().contains("Information du Superviseur"));
    EXPECT_FALSE(client.log().contains("Acquisition")) << "the account has its parameters";
    EXPECT_EQ(client.stop(), 0);
}

// This machine id is never enrolled, so the server does not know it.
TEST_F(ClientLogin, UnknownPcGetsTheGuestMessagesAndRunsOn)
{
    ClientProcess client("1111111111111111", server.url(), server.caFile());
    ASSERT_TRUE(client.waitFor("start: account fetches")) << client.log().toStdString();
    const QString log = client.log();
    // Positions in the log, -1 when absent, so the two checks below test both presence and order.
    const int guest = log.indexOf(QString::fromUtf8("message: Information du Superviseur | Bonjour. Ce matériel n'est pas incrit"));
    const int unknown = log.indexOf("message: Votre PC Windows est inconnu\\n | Ce PC n'est pas inscrit\\nau r");
    ASSERT_GE(guest, 0) << log.toStdString();
    // If the server's message is missing, unknown is -1 and this fails as well.
    EXPECT_GT(unknown, guest) << "the guest message first, then the server's";
    EXPECT_TRUE(log.contains(server.url() + "/\\n")) << "the guest text names the site";
    EXPECT_TRUE(log.contains(QString::fromUtf8("L'équipe Tamo-Vox")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("message: Acquisition des paramètres"))) << "the guest has no parameters";
    EXPECT_TRUE(log.contains("account number: 19704"));
    // The unknown PC does not end the program: the client reaches its message loop and is still
    // running.
    EXPECT_TRUE(client.waitFor("run: message loop"));
    EXPECT_TRUE(client.running());
    EXPECT_EQ(client.stop(), 0);
}

TEST_F(ClientLogin, RefusedLoginEndsTheProgramAfterItsMessage)
{
    const int number = server.enrol("0000000305441741", "René");
    // With status 230 set on the account, the client is expected to show the suspended-account
    // message and stop on its own.
    ASSERT_TRUE(server.setStatus(number, 230));
    ClientProcess client("0000000305441741", server.url(), server.caFile());
    // No terminate is sent here: the client must exit by itself, with status 0.
    EXPECT_EQ(client.waitForExit(), 0) << client.log().toStdString();
    EXPECT_TRUE(client.log().contains(QString::fromUtf8("message: Le programme va s'arrêter\\n | Votre compte est suspendu.")))
        << client.log().toStdString();
    EXPECT_FALSE(client.log().contains("greeting:"));
    EXPECT_TRUE(client.log().contains("shutdown: done"));
}

TEST_F(ClientLogin, TerminationEndsTheProgramWhileABoxWaitsForTheUser)
{
    // Without a sound server the chime's box comes first, before the window exists; the guest's
    // boxes would follow. None may hold the program once it was asked to end.
    ClientProcess client("1111111111111111", server.url(), server.caFile(), /*unattended=*/false);
    // With unattended off, the boxes wait for a user. The test waits until the first error box is
    // logged and then terminates the client while that box is still open.
    ASSERT_TRUE(client.waitFor("message: Erreur")) << client.log().toStdString();
    client.terminate();
    EXPECT_EQ(client.waitForExit(), 0) << client.log().toStdString();
    EXPECT_TRUE(client.log().contains("shutdown: done"));
}

TEST_F(ClientLogin, StoppedServerLeavesTheClientRunning)
{
    // The address and CA file are read before the server stops, so the client is sent to a port
    // where nothing answers.
    const QString url = server.url();
    const QString ca = server.caFile();
    server.stop();
    ClientProcess client("0000000305441741", url, ca);
    // A failed connection must not stop start-up: the client still reaches its message loop.
    ASSERT_TRUE(client.waitFor("run: message loop")) << client.log().toStdString();
    EXPECT_FALSE(client.log().contains("greeting:"));
    EXPECT_FALSE(client.log().contains("Acquisition")) << "a fetch that cannot connect shows nothing";
    EXPECT_EQ(client.stop(), 0);
}

}  // namespace
