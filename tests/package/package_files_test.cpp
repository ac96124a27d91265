// The built packages checked by Debian's own tools before anything is installed: lintian finds no
// error, the desktop entry and the AppStream metadata validate, and systemd rates each unit's
// sandbox "OK" or better. The warnings and scores are printed for the record.
#include "tests/support/processes.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <filesystem>
#include <iostream>

namespace {

using namespace tamovox::testing;

std::string deb(const std::string& package)
{
    return std::string(TAMOVOX_PACKAGE_DIR) + "/" + package + "_" + TAMOVOX_PROJECT_VERSION + "_amd64.deb";
}

// Runs argv to its end: its exit code, with its output in said.
int run(const std::vector<std::string>& argv, const QTemporaryDir& folder, std::string& said)
{
    const std::string log = folder.filePath("command.out").toStdString();
    std::filesystem::remove(log);
    const int status = runProgram(argv, {}, log, 600000);
    said = readFile(log);
    return status;
}

// The package's files under a folder of the test's.
std::string extracted(const std::string& package, const QTemporaryDir& folder)
{
    const std::string root = folder.filePath(QString::fromStdString(package)).toStdString();
    std::string said;
    EXPECT_EQ(run({"dpkg-deb", "-x", deb(package), root}, folder, said), 0) << said;
    return root;
}

TEST(PackageFiles, LintianFindsNoError)
{
    QTemporaryDir folder;
    const std::string changes = std::string(TAMOVOX_PACKAGE_DIR) + "/tamovox_" + TAMOVOX_PROJECT_VERSION + "_amd64.changes";
    std::string said;
    const int status = run({"lintian", "--fail-on", "error", "--tag-display-limit", "0", changes}, folder, said);
    EXPECT_EQ(status, 0) << said;
    EXPECT_FALSE(QString::fromStdString(said).contains(QRegularExpression("^E: ", QRegularExpression::MultilineOption)))
        << said;
    std::cout << "lintian says:\n" << said << std::flush;
}

TEST(PackageFiles, DesktopEntryAndMetadataValidate)
{
    QTemporaryDir folder;
    const std::string root = extracted("tamovox", folder);
    std::string said;
    EXPECT_EQ(run({"desktop-file-validate", root + "/usr/share/applications/" TAMOVOX_DESKTOP_ID ".desktop"}, folder, said), 0)
        << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(run({"appstreamcli", "validate", "--no-net", "--explain",
                   root + "/usr/share/metainfo/" TAMOVOX_DESKTOP_ID ".metainfo.xml"},
                  folder, said),
              0)
        << said;
    for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"})
        EXPECT_TRUE(std::filesystem::exists(root + "/usr/share/icons/hicolor/" + size + "/apps/" TAMOVOX_DESKTOP_ID ".png"))
            << size;
}

TEST(PackageFiles, EachServiceIsRatedOkOrBetter)
{
    QTemporaryDir folder;
    for (const std::string server : {"tamovox-voice-server", "tamovox-web-server"}) {
        SCOPED_TRACE(server);
        const std::string unit = extracted(server, folder) + "/lib/systemd/system/" + server + ".service";
        std::string said;
        EXPECT_EQ(run({"systemd-analyze", "security", "--offline=yes", "--no-pager", unit}, folder, said), 0) << said;
        const QRegularExpression overall("Overall exposure level for \\S+: ([0-9.]+) (\\w+)");
        const auto match = overall.match(QString::fromStdString(said));
        ASSERT_TRUE(match.hasMatch()) << said;
        EXPECT_TRUE(match.captured(2) == "SAFE" || match.captured(2) == "OK") << said;
        std::cout << server << ": exposure " << match.captured(1).toStdString() << " " << match.captured(2).toStdString()
                  << "\n" << std::flush;
    }
}

}  // namespace
