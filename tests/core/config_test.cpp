// Settings from the environment: the folders and the companion's port, checked once.
#include "client/core/config.h"

#include "protocol/channels.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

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
    for (const Port& p : ports) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(tamovox::portNumber(p.text), p.port);
    }

    setenv("TAMOVOX_COMPANION_PORT", "cinq", 1);
    setenv("TAMOVOX_SYSFS", "/tmp/tree/", 1);
    unsetenv("TAMOVOX_DEV");
    tamovox::reloadConfig();
    EXPECT_EQ(tamovox::config().companionPort, tamovox::kSpeechCompanionPort);
    EXPECT_TRUE(tamovox::config().companionPortRejected);
    EXPECT_EQ(tamovox::config().sysfsRoot, "/tmp/tree");
    EXPECT_EQ(tamovox::config().deviceRoot, "/dev");
}

}  // namespace
