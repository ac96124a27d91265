// Sharing a picture over a home uplink: the exchange canvas sends the 10,000,268-byte record to a
// stand-in web server that takes it at 1 MB/s. The help line follows the share as the server gets
// it and says how it ended; "Annuler l'envoi" stops it and the web worker serves the next fetch.
#include "slow_uplink_standin.h"
#include "window_test_support.h"

#include "client/core/config.h"
#include "client/core/shared_state.h"
#include "client/mainwindow/canvas_window.h"
#include "client/mainwindow/main_window.h"
#include "client/mainwindow/window_toggles.h"
#include "client/web/upload_record.h"

#include <QBuffer>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tamovox {
namespace {

using testing::drainWebWorker;
using testing::processEventsUntil;
using testing::SlowUplinkStandIn;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kUplinkBytesPerSecond = 1'000'000;
constexpr int kChannel = 4;
constexpr int kShareMs = 120'000;  // only a fault takes this long: the share itself takes 10 s
constexpr const char* kProgressPrefix = "Envoi de l'image : ";

std::vector<char> pngOf(QColor colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

std::string helpLine() { return shared().appearance.helpLine; }

// The percentage a progress text shows, -1 for any other text.
int percentOf(const std::string& text)
{
    if (text.rfind(kProgressPrefix, 0) != 0)
        return -1;
    return std::atoi(text.c_str() + std::string(kProgressPrefix).size());
}

class Share : public ::testing::Test {
protected:
    SlowUplinkStandIn server{kUplinkBytesPerSecond, pngOf(QColor(0, 160, 0))};
    QTemporaryDir files;
    CanvasWindow* window = nullptr;
    QString picture;

    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        setenv("TAMOVOX_WEB_URL", server.url().c_str(), 1);
        reloadConfig();
        MainWindow* main = mainWindow() ? mainWindow() : createMainWindow();
        main->show();
        shared().channel.channelPort = kFirstChannelPort + kChannel;
        toggleCanvasWindow();
        window = canvasWindow();
        ASSERT_NE(window, nullptr);
        // The opening's fetch, asked at the first paint, served and handed back.
        ASSERT_TRUE(processEventsUntil([&] { return server.getsServed() == 1; }));
        ASSERT_TRUE(drainWebWorker());
        picture = files.filePath("photo.png");
        QImage photo(300, 200, QImage::Format_RGB32);
        photo.fill(Qt::blue);
        ASSERT_TRUE(photo.save(picture));
    }
    void TearDown() override
    {
        QPointer<QWidget> open = shared().windows.canvasWindow;
        if (open)
            open->close();
        EXPECT_TRUE(processEventsUntil([&] { return open.isNull(); }));
        EXPECT_TRUE(drainWebWorker());
    }
};

TEST_F(Share, TheHelpLineFollowsAShareThroughASlowUplinkAsTheServerGetsIt)
{
    QAction* send = testing::menuItem(window, "Envoyer");
    QAction* cancel = testing::menuItem(window, "Annuler l'envoi");
    ASSERT_TRUE(send && cancel);
    EXPECT_FALSE(cancel->isVisible()) << "no share under way yet";

    const auto start = Clock::now();
    window->sendImageFile(picture);
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_FALSE(send->isEnabled()) << "one share at a time";
    std::vector<int> shown;
    bool ahead = false;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const std::string text = helpLine();
            if (const int percent = percentOf(text); percent >= 0 && (shown.empty() || shown.back() != percent)) {
                shown.push_back(percent);
                // What the server has taken, read after the client showed its percentage: the
                // client counts what left this machine, not what it queued in it.
                constexpr std::uint64_t kInFlight = 512 * 1024;
                ahead = ahead || server.bodyBytes() + kInFlight < static_cast<std::uint64_t>(percent) * kUploadRecordBytes / 100;
            }
            return text == "Image envoyée";
        },
        kShareMs))
        << "help line: " << helpLine();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "the share took %.1f s through %.0f kB/s, %zu progress steps\n", seconds,
                 kUplinkBytesPerSecond / 1000.0, shown.size());
    EXPECT_TRUE(server.postsComplete());
    EXPECT_EQ(server.bodyLength(), static_cast<std::uint64_t>(kUploadRecordBytes));
    EXPECT_FALSE(ahead) << "the progress ran ahead of what the server had";
    ASSERT_GE(shown.size(), 10u) << "the progress moved in steps along the way";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "the progress never goes back";
    EXPECT_LE(shown.front(), 10);
    EXPECT_GE(shown.back(), 90);
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_TRUE(send->isEnabled());
    // The picture is fetched again once sent.
    EXPECT_TRUE(processEventsUntil([&] { return server.getsServed() >= 2; }));
}

TEST_F(Share, ACancelStopsTheShareAndFreesTheWebWorker)
{
    QAction* cancel = testing::menuItem(window, "Annuler l'envoi");
    QAction* refresh = testing::menuItem(window, "Actualiser");
    ASSERT_TRUE(cancel && refresh);
    const int getsBefore = server.getsServed();
    shared().web.sharedImage = QImage();
    window->sendImageFile(picture);
    ASSERT_TRUE(processEventsUntil([&] { return percentOf(helpLine()) >= 30; }, kShareMs)) << helpLine();

    const auto asked = Clock::now();
    cancel->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return helpLine() == "Envoi de l'image annulé"; }, kShareMs)) << helpLine();
    std::fprintf(stderr, "cancelled at %llu of %llu bytes taken; the help line said so %.0f ms after the cancel\n",
                 static_cast<unsigned long long>(server.bodyBytes()), static_cast<unsigned long long>(server.bodyLength()),
                 std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    EXPECT_FALSE(cancel->isVisible());

    // The worker is free: the next fetch is served while the upload would still have seconds to go.
    refresh->trigger();
    window->area()->repaint();
    ASSERT_TRUE(processEventsUntil([&] { return server.getsServed() > getsBefore; }, kShareMs));
    EXPECT_TRUE(processEventsUntil([&] { return shared().web.sharedImage.size() == QSize(40, 30); }));
    EXPECT_EQ(server.postsCutShort(), 1) << "the server saw the share end early";
    EXPECT_FALSE(server.postsComplete());
    EXPECT_LT(server.bodyBytes(), server.bodyLength() * 7 / 10);
}

}  // namespace
}  // namespace tamovox
