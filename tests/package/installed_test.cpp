// The three packages as an operator and a user meet them on a Debian machine: installed with apt,
// every program says the project's version, the units pass systemd's own checks, both servers
// run as their units start them, two clients started from /usr/bin in folders of their own call
// each other through them with the servers taken from /etc/tamovox/client.conf alone; then
// removing keeps the data and configuration, and purging leaves nothing of ours behind.
//
// This changes the machine (programs in /usr/bin, system users, /etc/tamovox): it runs alone
// (RUN_SERIAL), never touches a Tamo-Vox installation it did not make, and purges what it
// installed even when it fails. A run killed before its end leaves a mark that the next run sees,
// and it purges first. Where systemd runs, installing would start the services, so the test
// leaves such a machine alone.
#include "service_unit.h"

#include "tests/e2e_call/call_fixture.h"
#include "tests/support/processes.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tamovox::e2e {
namespace {

using testing::runProgram;
using testing::withEnv;

namespace fs = std::filesystem;

const std::vector<std::string> kPackages = {"tamovox", "tamovox-voice-server", "tamovox-web-server"};
constexpr const char* kMark = "/var/tmp/tamovox-installed-by-the-package-test";
constexpr const char* kVoiceUnit = "/lib/systemd/system/tamovox-voice-server.service";
constexpr const char* kWebUnit = "/lib/systemd/system/tamovox-web-server.service";
constexpr const char* kWebData = "/var/lib/tamovox-web-server";
constexpr int kArrivalMs = 30000;

bool packageInstalled(const std::string& name)
{
    return runProgram({"sh", "-c", "dpkg-query -W -f='${Status}' " + name + " 2>/dev/null | grep -q 'ok installed'"}, {},
                      "/dev/null") == 0;
}

bool anyInstalled()
{
    for (const std::string& p : kPackages)
        if (packageInstalled(p))
            return true;
    return false;
}

// apt-get with the shared machine's lock wait; its exit code, its output in log.
int aptGet(std::vector<std::string> args, const std::string& log)
{
    args.insert(args.begin(), {"apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q"});
    return runProgram(args, withEnv({"DEBIAN_FRONTEND=noninteractive"}), log, 600000);
}

// Installs the packages and purges them at its end, however the test ends.
class Installation {
public:
    Installation(const std::string& folder, const std::string& log) : log_(log)
    {
        if (anyInstalled() && fs::exists(kMark))
            purge();  // an interrupted run's
        std::ofstream(kMark) << "tests/package: purge the tamovox packages if this file outlives its run\n";
        std::vector<std::string> args = {"install", "--no-install-recommends"};
        for (const std::string& p : kPackages)
            args.push_back(folder + "/" + p + "_" + TAMOVOX_PROJECT_VERSION + "_amd64.deb");
        status_ = aptGet(args, log_);
    }
    ~Installation()
    {
        purge();
        fs::remove(kMark);
    }
    int status() const { return status_; }
    int purge()
    {
        std::vector<std::string> args = {"purge"};
        args.insert(args.end(), kPackages.begin(), kPackages.end());
        return aptGet(args, log_);
    }

private:
    std::string log_;
    int status_ = -1;
};

// A network namespace of the test's own with its loopback up: the servers listen on their
// configured addresses and ports without meeting anything else on this machine.
class Namespace {
public:
    Namespace() : name_("tamovox-pkg-" + std::to_string(getpid()))
    {
        ok_ = runProgram({"ip", "netns", "add", name_}, {}, "/dev/null") == 0 &&
              runProgram({"ip", "-n", name_, "link", "set", "lo", "up"}, {}, "/dev/null") == 0;
    }
    ~Namespace() { runProgram({"ip", "netns", "delete", name_}, {}, "/dev/null"); }
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool ok_ = false;
};

std::string output(const std::vector<std::string>& argv, const std::string& folder, int* status = nullptr)
{
    const std::string log = folder + "/command.out";
    fs::remove(log);
    const int code = runProgram(argv, {}, log);
    if (status)
        *status = code;
    return testing::readFile(log);
}

bool userExists(const char* name) { return getpwnam(name) != nullptr; }
bool groupExists(const char* name) { return getgrnam(name) != nullptr; }

bool inGroup(const char* user, const char* groupName)
{
    const group* g = getgrnam(groupName);
    for (char** member = g ? g->gr_mem : nullptr; member && *member; ++member)
        if (std::string(*member) == user)
            return true;
    return false;
}

TEST(InstalledPackages, InstallRunCallRemoveAndPurge)
{
    if (getuid() != 0)
        GTEST_SKIP() << "installs packages: needs root";
    if (fs::exists("/run/systemd/system"))
        GTEST_SKIP() << "systemd runs here: installing would start the services; run the test on a machine without it";
    if (anyInstalled() && !fs::exists(kMark))
        GTEST_SKIP() << "Tamo-Vox packages are installed on this machine, not by this test: it would purge them";
    for (const char* program : {"pulseaudio", "pactl", "Xvfb", "xdotool", "ip", "setpriv"})
        ASSERT_EQ(runProgram({"sh", "-c", std::string("command -v ") + program}, {}, "/dev/null"), 0)
            << program << " is not installed (tools/deps.sh)";
    // Only the configuration file may name the servers.
    for (const char* name : {"TAMOVOX_VOICE_SERVER", "TAMOVOX_WEB_URL", "TAMOVOX_CA_FILE"})
        unsetenv(name);

    CallNetwork net;
    const std::string folder = net.dir();
    Installation installation(TAMOVOX_PACKAGE_DIR, folder + "/apt.log");
    ASSERT_EQ(installation.status(), 0) << testing::readFile(folder + "/apt.log");

    // Every program, from /usr/bin.
    for (const char* program : {"tamovox", "talkr", "tamovox-voice-server", "tamovox-web-server"}) {
        SCOPED_TRACE(program);
        int status = -1;
        EXPECT_EQ(output({std::string("/usr/bin/") + program, "--version"}, folder, &status),
                  std::string(program) + " " + TAMOVOX_PROJECT_VERSION + "\n");
        EXPECT_EQ(status, 0);
    }
    // The units as systemd reads them, whether or not it runs.
    for (const char* unit : {kVoiceUnit, kWebUnit}) {
        SCOPED_TRACE(unit);
        int status = -1;
        const std::string said = output({"systemd-analyze", "verify", unit}, folder, &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(said, "");
    }
    // The system users, the voice server's group open to the web server's, the data folders theirs alone.
    EXPECT_TRUE(userExists("tamovox-voice") && userExists("tamovox-web"));
    EXPECT_TRUE(inGroup("tamovox-web", "tamovox-voice")) << "the web server reports logins on the voice server's socket";
    for (const auto& [path, owner] : {std::pair{"/var/lib/tamovox-voice-server", "tamovox-voice"}, std::pair{kWebData, "tamovox-web"}}) {
        struct stat st{};
        ASSERT_EQ(stat(path, &st), 0) << path;
        EXPECT_EQ(st.st_uid, getpwnam(owner)->pw_uid) << path;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
    }

    // Two enrolled PCs; the network's servers in the operator's file: a voice server address that
    // is not the compiled default, and the web server's own certificate.
    testing::ServiceUnit voice, web;
    std::string why;
    ASSERT_TRUE(testing::readServiceUnit(kVoiceUnit, voice, why)) << why;
    ASSERT_TRUE(testing::readServiceUnit(kWebUnit, web, why)) << why;
    const struct {
        const char* name;
        const char* machine;
    } pcs[] = {{"a", "1000000000000001"}, {"b", "1000000000000002"}};
    for (const auto& pc : pcs) {
        int status = -1;
        const std::string account = output({"setpriv", "--reuid=" + web.user, "--regid=" + web.group, "--init-groups",
                                            "/usr/bin/tamovox-web-server", "enrol", "--data", kWebData, "--machine-id",
                                            pc.machine, "--name", std::string("Poste ") + pc.name},
                                           folder, &status);
        ASSERT_EQ(status, 0) << account;
    }
    std::ofstream("/etc/tamovox/client.conf") << "# the test's network\nvoice_server = 127.0.0.7\n"
                                                 "web_url = https://localhost:8443\n"
                                                 "ca_file = /var/lib/tamovox-web-server/cert.pem\n";
    // As an operator of a machine with several addresses binds the one the clients are given.
    std::ofstream("/etc/tamovox/voice-server.conf") << "VOICE_SERVER_OPTIONS=\"--bind 127.0.0.7\"\n";

    Namespace netns;
    ASSERT_TRUE(netns.ok()) << "ip netns add failed";
    Child voiceServer = testing::startService(voice, netns.name(), folder + "/voice-server.log", why);
    ASSERT_GT(voiceServer.pid, 0) << why;
    ASSERT_TRUE(testing::waitForOutput(voiceServer, "listening on", 30000)) << testing::readFile(voiceServer.log);
    Child webServer = testing::startService(web, netns.name(), folder + "/web-server.log", why);
    ASSERT_GT(webServer.pid, 0) << why;
    ASSERT_TRUE(testing::waitForOutput(webServer, "listening on", 30000)) << testing::readFile(webServer.log);

    ASSERT_TRUE(net.startPulse({"earA", "earB", "--mouth", "mouthA=440", "--mouth", "mouthB=660"})) << net.why();
    ASSERT_TRUE(net.startDisplay()) << net.why();
    const std::vector<std::string> installed = {"ip", "netns", "exec", netns.name(), "/usr/bin/tamovox"};
    Child a = net.startConfiguredClient({"a", pcs[0].machine, "mouthA.monitor", "earA", {"NO_PROXY=*"}}, installed);
    Child b = net.startConfiguredClient({"b", pcs[1].machine, "mouthB.monitor", "earB", {"NO_PROXY=*"}}, installed);
    const unsigned long windowA = net.mainWindowOf(a);
    const unsigned long windowB = net.mainWindowOf(b);
    ASSERT_NE(windowA, 0u) << "A's window did not appear\n" << testing::readFile(a.log);
    ASSERT_NE(windowB, 0u) << "B's window did not appear\n" << testing::readFile(b.log);
    ASSERT_TRUE(net.waitForChimesPlayed(kArrivalMs));
    ASSERT_TRUE(net.waitForSilence("earB.monitor", 100, kArrivalMs));
    // Heard only once the web server, reached with the file's certificate, has told the voice
    // server of both logins over its socket.
    EXPECT_TRUE(net.keyDown(windowA, "space"));
    EXPECT_TRUE(net.waitForSound("earB.monitor", 2000, kArrivalMs))
        << "B heard nothing of A\n" << testing::readFile(voiceServer.log) << testing::readFile(webServer.log)
        << testing::readFile(a.log) << testing::readFile(b.log);
    EXPECT_TRUE(net.keyUp(windowA, "space"));
    for (Child* client : {&a, &b})
        EXPECT_EQ(testing::readFile(client->log).find("fichier introuvable"), std::string::npos) << testing::readFile(client->log);
    for (Child* client : {&a, &b})
        stop(*client);
    testing::stopService(web, webServer);
    testing::stopService(voice, voiceServer);

    // Removing keeps what the operator made: the configuration, the data, the users.
    std::vector<std::string> remove = {"remove"};
    remove.insert(remove.end(), kPackages.begin(), kPackages.end());
    ASSERT_EQ(aptGet(remove, folder + "/apt.log"), 0) << testing::readFile(folder + "/apt.log");
    EXPECT_FALSE(fs::exists("/usr/bin/tamovox"));
    for (const char* kept : {"/etc/tamovox/client.conf", "/etc/tamovox/voice-server.conf", "/etc/tamovox/web-server.conf",
                             "/var/lib/tamovox-web-server/cert.pem"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(userExists("tamovox-web"));

    // Purging leaves nothing of ours.
    ASSERT_EQ(installation.purge(), 0) << testing::readFile(folder + "/apt.log");
    int status = 0;
    const std::string owned = output({"dpkg", "-S", "tamovox"}, folder, &status);
    EXPECT_NE(status, 0) << "files still owned:\n" << owned;
    for (const char* gone : {"/etc/tamovox", "/var/lib/tamovox-voice-server", kWebData, "/run/tamovox-voice-server",
                             "/lib/systemd/system/tamovox-voice-server.service", "/usr/share/tamovox"})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    for (const char* name : {"tamovox-voice", "tamovox-web"}) {
        EXPECT_FALSE(userExists(name)) << name;
        EXPECT_FALSE(groupExists(name)) << name;
    }
}

}  // namespace
}  // namespace tamovox::e2e
