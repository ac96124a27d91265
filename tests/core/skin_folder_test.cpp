// The skin folder the client chooses at start, over real folders laid out as an installation and
// a build tree lay them out.
#include "client/app/skin_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

struct Layout {
    const char* name;
    const char* workingHolds;    // a skin file in the working folder, or nullptr
    bool installedSkin;          // <prefix>/share/tamovox/skin beside <prefix>/bin
    bool buildTreeSkin;          // <build>/skin-files beside <build>/bin
    const char* chosen;          // relative to the root
};

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(SkinFolder, WorkingFolderThenInstalledSkinThenBuildTree)
{
    const Layout layouts[] = {
        {"a build's skin-files as working folder", "electron-animation.gif", true, true, "work"},
        {"a skin short of its animation", "mini_leds.bmf", true, true, "work"},
        {"any folder, installed program", nullptr, true, true, "prefix/share/tamovox/skin"},
        {"any folder, build tree", nullptr, false, true, "prefix/skin-files"},
        {"a stray file of another name", "0.bmp", true, false, "prefix/share/tamovox/skin"},
        {"no skin anywhere", nullptr, false, false, "work"},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        QTemporaryDir root;
        const QDir dir(root.path());
        ASSERT_TRUE(dir.mkpath("work") && dir.mkpath("prefix/bin"));
        if (l.workingHolds)
            touch(dir.filePath(QString("work/") + l.workingHolds));
        if (l.installedSkin)
            touch(dir.filePath("prefix/share/tamovox/skin/electron-animation.gif"));
        if (l.buildTreeSkin)
            touch(dir.filePath("prefix/skin-files/mini_leds.bmf"));
        const std::string chosen = tamovox::chooseSkinFolder(dir.filePath("work").toStdString(),
                                                             dir.filePath("prefix/bin").toStdString());
        EXPECT_EQ(QDir(QString::fromStdString(chosen)).canonicalPath(), QDir(dir.filePath(l.chosen)).canonicalPath())
            << chosen;
    }
}

}  // namespace
