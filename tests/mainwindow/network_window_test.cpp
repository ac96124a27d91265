// The network window against the real web server: it grows out of the main window, shows the
// pictures of the selected channel's members in their tiles and green tiles for the free places,
// and goes away on a second click or when channel 0 is chosen.
#include "tests/server_web/web_server_process.h"
#include "tests/web/window_test_support.h"

#include "client/core/config.h"
#include "client/core/shared_state.h"
#include "client/mainwindow/main_window.h"
#include "client/mainwindow/network_window.h"
#include "client/mainwindow/window_toggles.h"
#include "tests/support/processes.h"

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tamovox {
namespace {

using testing::WebServerProcess;
using testing::processEventsUntil;

// The window's colour between and beyond the tiles, as checked at place 15 and in the gap to the
// right of tile 0.
const QColor kYellowBackground(255, 255, 0);
const QColor kGreenPlace(0, 255, 0);
constexpr int kUnknownAccount = 40000;  // the server has nothing for it

// Samples the middle of a place's tile on any image laid out like the window's canvas. For place 0
// the rect runs 10 to 76 by 10 to 93, so the point is (43, 51).
QColor tileCentre(const QImage& canvas, int place)
{
    const Rect r = networkTileRect(place);
    return canvas.pixelColor(r.left + r.width() / 2, r.top + r.height() / 2);
}

// Writes straight into the shared channel state: that channel's members and count, then the
// current port and count, so the window's next tick sees them. Members past the new count are left
// as they were.
void fillChannel(int channel, const std::vector<int>& numbers)
{
    ChannelState& c = shared().channel;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        c.members[channel][i] = numbers[i];
    c.counts[channel] = static_cast<int>(numbers.size());
    c.channelPort = kFirstChannelPort + channel;
    c.currentChannelCount = static_cast<int>(numbers.size());
}

class NetworkWindowTest : public ::testing::Test {
protected:
    WebServerProcess server{TAMOVOX_WEB_SERVER_BINARY};
    QTemporaryDir files;
    int red = 0;
    int blue = 0;
    MainWindow* main = nullptr;

    int enrolWithPicture(const char* machineId, const char* name, QColor colour)
    {
        return testing::enrolWithPicture(server, files, machineId, name, colour);
    }

    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.log().toStdString();
        red = enrolWithPicture("0000000305441741", "Rouge", QColor(255, 0, 0));
        blue = enrolWithPicture("0000000305441742", "Bleu", QColor(0, 0, 255));
        ASSERT_GT(red, 0) << server.lastError().toStdString();
        ASSERT_GT(blue, 0) << server.lastError().toStdString();
        // Both are set before reloadConfig, so the reloaded configuration can take this test
        // server's URL and CA file.
        setenv("TAMOVOX_WEB_URL", server.url().toUtf8().constData(), 1);
        setenv("TAMOVOX_CA_FILE", server.caFile().toUtf8().constData(), 1);
        reloadConfig();
        // Reuses a main window left over from an earlier test.
        main = mainWindow() ? mainWindow() : createMainWindow();
        main->show();
    }

    void TearDown() override
    {
        // Taken before the toggle so the wait below can see the window deleted, not just hidden.
        QPointer<QWidget> window = shared().windows.networkWindow;
        if (shared().windows.networkWindowOpen)
            toggleNetworkWindow();
        EXPECT_TRUE(processEventsUntil([&] { return window.isNull() && !shared().windows.networkWindowOpen; }));
        // Any web request still in flight is drained while the server is still up. The channel
        // state then goes back to channel 0 with no members.
        EXPECT_TRUE(testing::drainWebWorker());
        fillChannel(0, {});
    }
};

TEST_F(NetworkWindowTest, ShowsTheMembersPicturesThenFreePlaces)
{
    // The unknown account gets no picture, so blue moves up to place 1, as with NoContent in the
    // layout test. Three members leave 13 green places, 2 to 14, and no tile at place 15.
    fillChannel(3, {red, kUnknownAccount, blue});
    toggleNetworkWindow();
    NetworkWindow* window = networkWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Tamo-Vox Network");
    // Blue at place 1 needs both the unknown account's lookup and the blue picture to have been
    // handled.
    ASSERT_TRUE(processEventsUntil([&] { return tileCentre(window->canvas(), 1) == QColor(0, 0, 255); }))
        << "the pictures never arrived";

    const QRect mainFrame = main->frameGeometry();
    // The final opening frame: against the main window's right edge, level with its top, 315 by
    // 460.
    EXPECT_EQ(window->geometry(), QRect(mainFrame.x() + mainFrame.width(), mainFrame.y(), 315, 460));

    const QImage shown = window->grab().toImage();
    struct Case {
        const char* label;
        int place;
        QColor colour;
    } cases[] = {
        {"first member", 0, QColor(255, 0, 0)},
        {"the third takes the place of one without a picture", 1, QColor(0, 0, 255)},
        {"first free place", 2, kGreenPlace},
        {"free places run on to the next row", 4, kGreenPlace},
        {"last free place", 14, kGreenPlace},
        {"one place fewer than 16", 15, kYellowBackground},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(tileCentre(window->canvas(), c.place), c.colour);
        EXPECT_EQ(tileCentre(shown, c.place), c.colour) << "on the screen";
    }
    // Scaled to fill the tile to its corners, yellow between tiles.
    const Rect first = networkTileRect(0);
    EXPECT_EQ(window->canvas().pixelColor(first.left, first.top), QColor(255, 0, 0));
    EXPECT_EQ(window->canvas().pixelColor(first.right - 1, first.bottom - 1), QColor(255, 0, 0));
    // right + 2 lies in the 5-pixel gap before tile 1.
    EXPECT_EQ(window->canvas().pixelColor(first.right + 2, first.top + 10), kYellowBackground);

    // A new list reply with one member fewer redraws at the next tick.
    fillChannel(3, {blue});
    EXPECT_TRUE(processEventsUntil([&] { return tileCentre(window->canvas(), 0) == QColor(0, 0, 255); }));
    EXPECT_EQ(tileCentre(window->canvas(), 1), kGreenPlace);
    EXPECT_EQ(tileCentre(window->canvas(), 15), kGreenPlace);
}

TEST_F(NetworkWindowTest, OpensAndClosesFromTheRingButNeverOnChannelZero)
{
    fillChannel(0, {});
    toggleNetworkWindow();
    EXPECT_FALSE(shared().windows.networkWindowOpen) << "channel 0 has no window";
    EXPECT_EQ(networkWindow(), nullptr);

    fillChannel(2, {red});
    toggleNetworkWindow();
    QPointer<QWidget> first = networkWindow();
    ASSERT_FALSE(first.isNull());
    toggleNetworkWindow();
    EXPECT_FALSE(shared().windows.networkWindowOpen) << "a second click closes it";
    EXPECT_TRUE(processEventsUntil([&] { return first.isNull(); }));

    toggleNetworkWindow();
    QPointer<QWidget> second = networkWindow();
    ASSERT_FALSE(second.isNull());
    // Waits until the window is ready, so the port change below is met by a tick and not at
    // opening. Setting only the port leaves channel 2's members in place.
    ASSERT_TRUE(processEventsUntil([] { return shared().windows.networkWindowReady.load(); }));
    shared().channel.channelPort = kFirstChannelPort;
    EXPECT_TRUE(processEventsUntil([&] { return second.isNull(); })) << "channel 0 closes it at the next tick";
    EXPECT_FALSE(shared().windows.networkWindowOpen);
}

}  // namespace
}  // namespace tamovox
