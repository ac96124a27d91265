// Settings from the configuration files and the environment: the servers, the folders and the
// companion's port, checked once.
#include "client/core/config.h"
#include "client/core/config_file.h"

#include "protocol/channels.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// trimmedFolder gives the default for null or empty text and strips any number of trailing
// slashes. "/" loses its only slash and becomes empty.
TEST(Config, FoldersLoseTrailingSlashesAndPortsAreChecked)
{
    struct Folder {
        const char* text;
        const char* folder;
    } folders[] = {
        {nullptr, "/sys"}, {"", "/sys"}, {"/tmp/tree/", "/tmp/tree"}, {"/tmp/tree//", "/tmp/tree"}, {"/", ""},
    };
    for (const Folder& f : folders) {
        SCOPED_TRACE(f.text ? f.text : "(unset)");
        EXPECT_EQ(tamovox::trimmedFolder(f.text, "/sys"), f.folder);
    }
    struct Port {
        const char* text;
        int port;
    } ports[] = {
        {"5555", 5555}, {"1", 1}, {"65535", 65535}, {"65536", 0}, {"0", 0}, {"-1", 0}, {"55a", 0}, {"", 0}, {"123456", 0},
    };
    // Only whole decimal numbers from 1 to 65535 are taken. Zero, a sign, trailing letters, empty
    // text and numbers out of range all give 0.
    for (const Port& p : ports) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(tamovox::portNumber(p.text), p.port);
    }

    // These variables take effect only through reloadConfig, and they stay set for the rest of
    // this process.
    setenv("TAMOVOX_COMPANION_PORT", "cinq", 1);
    setenv("TAMOVOX_SYSFS", "/tmp/tree/", 1);
    unsetenv("TAMOVOX_DEV");
    tamovox::reloadConfig();
    // "cinq" is no number, so the companion keeps the default port and the rejection is flagged.
    // The sysfs root loses its trailing slash, and an unset TAMOVOX_DEV leaves deviceRoot at
    // "/dev".
    EXPECT_EQ(tamovox::config().companionPort, tamovox::kSpeechCompanionPort);
    EXPECT_TRUE(tamovox::config().companionPortRejected);
    EXPECT_EQ(tamovox::config().sysfsRoot, "/tmp/tree");
    EXPECT_EQ(tamovox::config().deviceRoot, "/dev");
}

}  // namespace

namespace {

// Files, then the environment: each source overrides what came before it.
class ConfigFiles : public ::testing::Test {
protected:
    // Clears the variables loadConfig reads, so a value from the shell or from an earlier case
    // cannot override what the files say.
    void SetUp() override
    {
        for (const char* name : {"TAMOVOX_VOICE_SERVER", "TAMOVOX_WEB_URL", "TAMOVOX_CA_FILE"})
            unsetenv(name);
        // QTemporaryDir may fail to create its folder; every path below depends on it.
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override
    {
        for (const char* name : {"TAMOVOX_VOICE_SERVER", "TAMOVOX_WEB_URL", "TAMOVOX_CA_FILE"})
            unsetenv(name);
    }
    // Writes text to a file of the folder; nullptr leaves it missing. Its path either way.
    std::string file(const char* name, const char* text)
    {
        // The path is returned even when nothing is written, so callers can name a missing file or
        // remove one.
        const std::string path = folder.filePath(name).toStdString();
        if (text) {
            std::ofstream out(path, std::ios::binary);
            out << text;
        }
        return path;
    }
    QTemporaryDir folder;
};

TEST_F(ConfigFiles, EachSourceOverridesTheOneBefore)
{
    struct Case {
        const char* name;
        const char* system;  // nullptr: no such file
        const char* user;
        const char* environment;  // TAMOVOX_VOICE_SERVER
        const char* voiceServer;
        const char* webUrl;
        const char* caFile;
    } cases[] = {
        {"nothing anywhere", nullptr, nullptr, nullptr, "127.0.0.1", "https://localhost:8443", ""},
        {"the operator's file", "voice_server = 203.0.113.5\nweb_url = https://vox.example.org/\nca_file = /etc/tamovox/ca.pem\n",
         nullptr, nullptr, "203.0.113.5", "https://vox.example.org", "/etc/tamovox/ca.pem"},
        {"the user's over the operator's", "voice_server = 203.0.113.5\nweb_url = https://vox.example.org\n",
         "# mine\nvoice_server=198.51.100.7\r\n", nullptr, "198.51.100.7", "https://vox.example.org", ""},
        {"the user's alone", nullptr, "web_url = \"https://home.example.net:8443\"\n", nullptr, "127.0.0.1",
         "https://home.example.net:8443", ""},
        {"the environment over both", "voice_server = 203.0.113.5\n", "voice_server = 198.51.100.7\n", "192.0.2.9",
         "192.0.2.9", "https://localhost:8443", ""},
        {"the last of a key in a file", "voice_server = 203.0.113.5\nvoice_server = 203.0.113.6\n", nullptr, nullptr,
         "203.0.113.6", "https://localhost:8443", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment is the last source read, so it is set or cleared again for each case.
        if (c.environment)
            setenv("TAMOVOX_VOICE_SERVER", c.environment, 1);
        else
            unsetenv("TAMOVOX_VOICE_SERVER");
        std::vector<std::string> complaints;
        const auto config = tamovox::loadConfig(file("system.conf", c.system), file("user.conf", c.user), complaints);
        EXPECT_EQ(config.voiceServer, c.voiceServer);
        EXPECT_EQ(config.webUrl, c.webUrl);
        EXPECT_EQ(config.caFile, c.caFile);
        // A missing system file yields one complaint; a missing user file yields none.
        EXPECT_EQ(complaints.size(), c.system ? 0u : 1u) << "only a missing operator's file is worth a line";
        // Both files are removed so that each case starts from only what it writes.
        std::remove(file("system.conf", nullptr).c_str());
        std::remove(file("user.conf", nullptr).c_str());
    }
    // The client moves into its skin folder: a relative certificate path keeps meaning the
    // folder it was started in.
    setenv("TAMOVOX_CA_FILE", "web-data/cert.pem", 1);
    std::vector<std::string> complaints;
    // A relative path from TAMOVOX_CA_FILE is made absolute against the current folder at load
    // time, here cwd + "/web-data/cert.pem".
    EXPECT_EQ(tamovox::loadConfig("", "", complaints).caFile, QDir::currentPath().toStdString() + "/web-data/cert.pem");
}

TEST_F(ConfigFiles, BadLinesAreLeftOutWithTheirLineNumber)
{
    struct Case {
        const char* line;
        const char* complaint;  // nullptr: taken
    } cases[] = {
        {"voice_server = 203.0.113.5", nullptr},
        {"  web_url\t=  https://vox.example.org  ", nullptr},
        {"# voice_server = nonsense", nullptr},
        {"", nullptr},
        {"voice_server 203.0.113.5", "« clé = valeur » attendu"},
        {"serveur = 203.0.113.5", "clé inconnue « serveur »"},
        {"voice_server =", "valeur vide pour voice_server"},
        {"voice_server = vox.example.org", "voice_server doit être une adresse IPv4"},
        {"voice_server = 203.0.113.5 # comment", "voice_server doit être une adresse IPv4"},
        {"voice_server = 203.0.113.256", "voice_server doit être une adresse IPv4"},
        {"web_url = http://vox.example.org", "web_url doit commencer par https://"},
        {"web_url = https://", "web_url doit commencer par https://"},
        {"ca_file = ca.pem", "ca_file doit être un chemin absolu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The bad line sits between two good ones, which still count.
        const std::string text = std::string("ca_file = /etc/ssl/a.pem\n") + c.line + "\nweb_url = https://last.example\n";
        tamovox::ServerSettings settings;
        std::vector<std::string> complaints;
        tamovox::parseConfigText(text, "/etc/tamovox/client.conf", settings, complaints);
        // The fields are optional and are filled only by accepted lines. Both good lines are still
        // taken, so a bad line drops only itself and parsing goes on after it.
        EXPECT_EQ(settings.caFile.value_or(""), "/etc/ssl/a.pem");
        EXPECT_EQ(settings.webUrl.value_or(""), "https://last.example");
        if (!c.complaint) {
            EXPECT_TRUE(complaints.empty()) << complaints.front();
            continue;
        }
        ASSERT_EQ(complaints.size(), 1u);
        EXPECT_NE(complaints[0].find("/etc/tamovox/client.conf, ligne 2 : "), std::string::npos) << complaints[0];
        EXPECT_NE(complaints[0].find(c.complaint), std::string::npos) << complaints[0];
        EXPECT_NE(complaints[0].find("ligne ignorée"), std::string::npos) << complaints[0];
    }
}

TEST_F(ConfigFiles, AFileThatCannotBeReadIsSkippedWithAMessage)
{
    const std::string user = file("user.conf", "voice_server = 198.51.100.7\n");
    struct Case {
        const char* name;
        std::string system;
        const char* complaint;
    } cases[] = {
        {"missing", folder.filePath("none.conf").toStdString(), "fichier introuvable"},
        {"a folder", folder.path().toStdString(), "c'est un dossier"},
        {"a named pipe", folder.filePath("pipe.conf").toStdString(), "ce n'est pas un fichier ordinaire"},
        {"oversized", file("big.conf", std::string(tamovox::kMaxConfigFileBytes + 1, '#').c_str()), "octets"},
    };
    // Opening a FIFO for reading blocks until a writer appears, so this case would hang a loader
    // that opened the file before checking its type.
    ASSERT_EQ(mkfifo(cases[2].system.c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> complaints;
        const auto config = tamovox::loadConfig(c.system, user, complaints);
        EXPECT_EQ(config.voiceServer, "198.51.100.7") << "the user's file is still read";
        ASSERT_EQ(complaints.size(), 1u);
        // rfind(path, 0) == 0: the complaint begins with the file's path.
        EXPECT_EQ(complaints[0].rfind(c.system, 0), 0u) << complaints[0];
        EXPECT_NE(complaints[0].find(c.complaint), std::string::npos) << complaints[0];
    }
    std::vector<std::string> complaints;
    // An empty system path and a missing user file both pass without complaint, and the defaults
    // hold.
    const auto config = tamovox::loadConfig("", folder.filePath("none.conf").toStdString(), complaints);
    EXPECT_EQ(config.voiceServer, "127.0.0.1");
    EXPECT_TRUE(complaints.empty()) << "a user without a file of their own is the usual case";
}

}  // namespace
