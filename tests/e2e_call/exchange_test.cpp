// A picture shared on a channel, end to end: client A (this process, its canvas window offscreen)
// logs in and sends a PNG on channel 3 through the canvas; client B, a real tamovox on an X display
// of its own with the voice server and the web server, goes to channel 3, opens its canvas with a
// click on the animation and shows A's picture, read back pixel by pixel.
#include "tests/web/window_test_support.h"
#include "call_fixture.h"

#include "client/core/config.h"
#include "client/core/shared_state.h"
#include "client/mainwindow/canvas_window.h"
#include "client/mainwindow/window_toggles.h"
#include "client/web/account_fetch.h"

#include <QApplication>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tamovox::e2e {
namespace {

using tamovox::testing::WebServerProcess;
using tamovox::testing::drainWebWorker;
using tamovox::testing::processEventsUntil;

constexpr const char* kMachineA = "3000000000000001";
constexpr const char* kMachineB = "3000000000000002";
constexpr int kChannel = 3;
constexpr QRgb kShared = qRgb(30, 160, 90);
constexpr int kSharedWidth = 800;  // wider than the canvas: it is shrunk and centred
constexpr int kSharedHeight = 400;
constexpr int kAnimationX = 425;   // inside the animation on B's main window
constexpr int kAnimationY = 525;
constexpr int kArrivalMs = 30000;  // generous: only a fault takes this long

bool near(QRgb seen, QRgb wanted)
{
    return std::abs(qRed(seen) - qRed(wanted)) <= 4 && std::abs(qGreen(seen) - qGreen(wanted)) <= 4 &&
           std::abs(qBlue(seen) - qBlue(wanted)) <= 4;
}

class PictureExchange : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (QWidget* window = shared().windows.canvasWindow)
            window->close();
        // A's last fetch may still be on its way back: let it land before the process ends.
        EXPECT_TRUE(drainWebWorker());
        if (net && HasFailure()) {
            std::fprintf(stderr, "---- %s\n%s\n", b.log.c_str(), readFile(b.log).c_str());
            std::fprintf(stderr, "---- display\n%s\n", readFile(net->displayLog()).c_str());
            if (server)
                std::fprintf(stderr, "---- web server\n%s\n", server->log().toStdString().c_str());
        }
    }

    std::unique_ptr<CallNetwork> net;
    std::unique_ptr<WebServerProcess> server;
    Child b;
};

TEST_F(PictureExchange, ThePictureSentByOneShowsOnTheOthersCanvas)
{
    if (std::string why = CallNetwork::missingPrerequisite(); !why.empty())
        GTEST_SKIP() << why;
    if (std::system("command -v import >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "import is not installed (tools/deps.sh: imagemagick)";
    net = std::make_unique<CallNetwork>();
    server = std::make_unique<WebServerProcess>(TAMOVOX_WEB_SERVER_BINARY);
    ASSERT_TRUE(server->started()) << server->log().toStdString();
    ASSERT_GT(server->enrol(kMachineA, "Anne Partage"), 0) << server->lastError().toStdString();
    ASSERT_GT(server->enrol(kMachineB, "Bruno Regarde"), 0) << server->lastError().toStdString();

    // A logs in, as its start-up does, then sends its picture on channel 3 from its canvas.
    setenv("TAMOVOX_WEB_URL", server->url().toUtf8().constData(), 1);
    setenv("TAMOVOX_CA_FILE", server->caFile().toUtf8().constData(), 1);
    reloadConfig();
    std::snprintf(shared().identity.machineId, sizeof shared().identity.machineId, "%s", kMachineA);
    ASSERT_TRUE(fetchAccount(0, FetchKind::Lookup, kMachineA, shared().identity.clientVersion).http.hasBody());
    const std::string png = net->dir() + "/partage.png";
    QImage picture(kSharedWidth, kSharedHeight, QImage::Format_RGB32);
    picture.fill(kShared);
    ASSERT_TRUE(picture.save(QString::fromStdString(png), "PNG"));
    shared().channel.channelPort = kFirstChannelPort + kChannel;
    toggleCanvasWindow();
    CanvasWindow* canvasA = canvasWindow();
    ASSERT_NE(canvasA, nullptr);
    canvasA->sendImageFile(QString::fromStdString(png));
    // A's canvas fetches the channel's picture again once the upload is answered.
    ASSERT_TRUE(processEventsUntil([&] {
        const QImage seen = canvasA->area()->grab().toImage();
        return near(seen.pixel(seen.width() / 2, seen.height() / 2), kShared);
    }, kArrivalMs)) << "A's upload never came back as the channel's picture";

    // B: a real client, logged in, on channel 3; a click on its animation opens its canvas.
    ASSERT_TRUE(net->startPulse({"earB", "--mouth", "mouthB=660"})) << net->why();
    ASSERT_TRUE(net->startVoiceServer()) << net->why();
    ASSERT_TRUE(net->startDisplay()) << net->why();
    b = net->startClient({"b", kMachineB, "mouthB.monitor", "earB",
                          {"TAMOVOX_WEB_URL=" + server->url().toStdString(),
                           "TAMOVOX_CA_FILE=" + server->caFile().toStdString(), "NO_PROXY=*"}});
    const unsigned long mainB = net->mainWindowOf(b);
    ASSERT_NE(mainB, 0u);
    ASSERT_TRUE(waitForText(b.log, "greeting: Bonjour Bruno Regarde.", kArrivalMs));
    ASSERT_TRUE(net->keyDown(mainB, "3"));
    ASSERT_TRUE(net->keyUp(mainB, "3"));
    ASSERT_TRUE(net->click(mainB, kAnimationX, kAnimationY));
    const unsigned long canvasB = net->waitForWindowOf(b, "^Tamo-Vox Echange et Partage$");
    ASSERT_NE(canvasB, 0u) << "B's canvas never opened";
    // Without a window manager both open over each other: side by side, nothing covers the canvas.
    ASSERT_TRUE(net->moveWindow(mainB, 640, 0));
    ASSERT_TRUE(net->moveWindow(canvasB, 0, 0));

    const std::string capture = net->dir() + "/canvas-b.png";
    QImage seen;
    const bool shown = waitUntil(
        [&] {
            if (!net->captureWindow(canvasB, capture))
                return false;
            seen = QImage(QString::fromStdString(capture));
            return seen.width() > 100 && near(seen.pixel(seen.width() / 2, seen.height() / 2), kShared);
        },
        kArrivalMs, 200);
    ASSERT_TRUE(shown) << "B's canvas never showed A's picture (" << capture << ")";
    // Shrunk to the window's width, centred, with the window's own colour above and below it.
    const int x = seen.width() / 2;
    EXPECT_TRUE(near(seen.pixel(5, seen.height() / 2), kShared)) << "the picture spans the width";
    EXPECT_FALSE(near(seen.pixel(x, seen.height() / 2 - kSharedHeight / 2), kShared)) << "nothing above it";
    EXPECT_FALSE(near(seen.pixel(x, seen.height() - 30), kShared)) << "nothing below it";
    EXPECT_TRUE(alive(b));
}

}  // namespace
}  // namespace tamovox::e2e

int main(int argc, char** argv)
{
    // Client A draws offscreen; B, a program of its own, gets the test's X display.
    static int qtArgc = 3;
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* qtArgv[] = {argv[0], platform, offscreen, nullptr};
    setenv("NO_PROXY", "*", 1);
    QApplication app(qtArgc, qtArgv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
