// What the four programs answer to --version and --help: the project's one version, and a usage
// text on standard output with exit status 0, before any window, sound or socket is touched.
#include "tests/support/processes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using namespace tamovox::testing;

TEST(CommandLine, EveryProgramSaysItsVersionAndUsage)
{
    struct Case {
        const char* program;
        const char* binary;
        const char* usageMentions;
    } cases[] = {
        {"tamovox", TAMOVOX_CLIENT_BINARY, "TAMOVOX_VOICE_SERVER"},
        {"talkr", TAMOVOX_TALKR_BINARY, "--voice"},
        {"tamovox-voice-server", TAMOVOX_VOICE_SERVER_BINARY, "--control-access"},
        {"tamovox-web-server", TAMOVOX_WEB_SERVER_BINARY, "set-status"},
    };
    QTemporaryDir folder;
    // No display for the toolkit to open: the client must answer before it tries.
    const SpawnOptions noDisplay = withEnv({"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"}, folder.path().toStdString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string versionLog = folder.filePath(QString(c.program) + ".version").toStdString();
        EXPECT_EQ(runProgram({c.binary, "--version"}, noDisplay, versionLog, 30000), 0) << readFile(versionLog);
        EXPECT_EQ(readFile(versionLog), std::string(c.program) + " " + TAMOVOX_PROJECT_VERSION + "\n");
        const std::string helpLog = folder.filePath(QString(c.program) + ".help").toStdString();
        EXPECT_EQ(runProgram({c.binary, "--help"}, noDisplay, helpLog, 30000), 0) << readFile(helpLog);
        EXPECT_NE(readFile(helpLog).find(c.usageMentions), std::string::npos) << readFile(helpLog);
    }
}

}  // namespace
