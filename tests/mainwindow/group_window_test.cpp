// The group list window against the real voice and web servers: members sit on several channels,
// this client's own supervisor thread fills the correspondent table from the server's list
// replies, and each row shows its members' pictures in its slots, green slots for the rest.
#include "tests/server_voice/voice_server_process.h"
#include "tests/server_web/web_server_process.h"
#include "tests/web/window_test_support.h"

#include "client/core/config.h"
#include "client/core/shared_state.h"
#include "client/mainwindow/group_layout.h"
#include "client/mainwindow/group_window.h"
#include "client/mainwindow/main_window.h"
#include "client/mainwindow/window_toggles.h"
#include "client/transport/transport_threads.h"
#include "protocol/datagrams.h"

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace tamovox {
namespace {

using namespace tamovox::testing;

const QColor kSlotGreen(0, 255, 0);
const QColor kMarkerRed(255, 0, 0);
const QColor kMarkerErase(100, 150, 255);
constexpr int kNoPictureAccount = 40000;  // a member the web server has nothing for

constexpr int kRowWaitMs = 30000;  // a row comes back every 10 s; only a fault takes this long

QColor slotCentre(const QImage& canvas, int row, int slot)
{
    const Rect r = groupSlotRect(row, slot);
    return canvas.pixelColor(r.left + r.width() / 2, r.top + r.height() / 2);
}

QColor markerCentre(const QImage& canvas, int row)
{
    const Rect r = groupMarkerRect(row, kGroupFinalWidth);
    return canvas.pixelColor(r.left + 5, r.top + 5);
}

bool hasWhiteText(const QImage& canvas, const Rect& r)
{
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (canvas.pixelColor(x, y) == QColor(255, 255, 255))
                return true;
    return false;
}

// Members as the voice server sees clients: each sends the client's presence datagram from its own
// socket to its channel port, the first round in the given order (the order of the list reply).
class PresentMembers {
public:
    struct Member {
        int account;
        int channel;
    };
    PresentMembers(const std::string& server, std::vector<Member> members) : server_(server), members_(std::move(members))
    {
        for (std::size_t i = 0; i < members_.size(); ++i)
            sockets_.push_back(udpSocket("127.0.0.1"));
        sendRound();
        sender_ = std::thread([this] {
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                sendRound();
            }
        });
    }
    ~PresentMembers()
    {
        stop_ = true;
        sender_.join();
        for (int fd : sockets_)
            close(fd);
    }

private:
    void sendRound()
    {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            std::uint8_t d[kPresenceBufferBytes];
            const std::size_t n =
                buildPresence(d, PresenceVariant::V, static_cast<std::uint16_t>(members_[i].account), "", "0.7.9");
            sendTo(sockets_[i], server_, kFirstChannelPort + members_[i].channel, d, n);
        }
    }

    std::string server_;
    std::vector<Member> members_;
    std::vector<int> sockets_;
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

class GroupWindowTest : public ::testing::Test {
protected:
    LoopbackAddress address;
    WebServerProcess web{TAMOVOX_WEB_SERVER_BINARY};
    QTemporaryDir files;

    int enrolWithPicture(const char* machineId, const char* name, QColor colour)
    {
        return testing::enrolWithPicture(web, files, machineId, name, colour);
    }

    void TearDown() override
    {
        QPointer<QWidget> window = shared().windows.groupWindow;
        if (shared().windows.groupWindowOpen)
            toggleGroupWindow();
        EXPECT_TRUE(processEventsUntil([&] { return window.isNull(); }));
        EXPECT_TRUE(drainWebWorker());
    }
};

TEST_F(GroupWindowTest, RowsShowTheMembersOfEachChannel)
{
    ASSERT_FALSE(address.text().empty()) << "no loopback address could be had";
    VoiceServerProcess voice(address.text());
    ASSERT_TRUE(voice.running()) << voice.why();
    ASSERT_TRUE(web.started()) << web.log().toStdString();
    const int red = enrolWithPicture("0000000305441761", "Rouge", QColor(255, 0, 0));
    const int blue = enrolWithPicture("0000000305441762", "Bleu", QColor(0, 0, 255));
    const int magenta = enrolWithPicture("0000000305441763", "Magenta", QColor(255, 0, 255));
    const int yellow = enrolWithPicture("0000000305441764", "Jaune", QColor(255, 255, 0));
    ASSERT_GT(std::min({red, blue, magenta, yellow}), 0) << web.lastError().toStdString();

    setenv("TAMOVOX_VOICE_SERVER", address.c_str(), 1);
    setenv("TAMOVOX_WEB_URL", web.url().toUtf8().constData(), 1);
    setenv("TAMOVOX_CA_FILE", web.caFile().toUtf8().constData(), 1);
    reloadConfig();
    // The second member of channel 3 has no picture on the server: the third takes its slot.
    PresentMembers members(address.text(), {{red, 3}, {kNoPictureAccount, 3}, {blue, 3}, {magenta, 3}, {yellow, 5}});
    // This client, on channel 0, with its presence and its supervisor as at start-up.
    ASSERT_EQ(setupSockets(), 0);
    std::thread(presenceThread).detach();
    std::thread(supervisorThread).detach();
    ChannelState& table = shared().channel;
    ASSERT_TRUE(processEventsUntil([&] { return table.counts[3] == 4 && table.counts[5] == 1; }, 60000))
        << "the supervisor never saw channels 3 and 5: " << table.counts[3] << ", " << table.counts[5];

    MainWindow* main = mainWindow() ? mainWindow() : createMainWindow();
    main->show();
    shared().windows.groupRow = 3;
    toggleGroupWindow();
    GroupWindow* window = groupWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Tamo-Vox Group List");
    ASSERT_TRUE(processEventsUntil([&] { return slotCentre(window->canvas(), 3, 0) == QColor(255, 0, 0); }, kRowWaitMs))
        << "row 3 never showed its first member";
    const QRect mainFrame = main->frameGeometry();
    EXPECT_EQ(window->geometry(), QRect(mainFrame.x() + 150, mainFrame.y() - 65, 666, 650));

    // Row 7, two ticks after row 5, is the last drawn here; row 8 would follow.
    ASSERT_TRUE(processEventsUntil([&] { return markerCentre(window->canvas(), 7) == kMarkerRed; }, kRowWaitMs));
    const QImage canvas = window->canvas();
    const QImage shown = window->grab().toImage();
    struct Case {
        const char* label;
        int row, slot;
        QColor colour;
    } cases[] = {
        {"first member", 3, 0, QColor(255, 0, 0)},
        {"the third takes the slot of one without a picture", 3, 1, QColor(0, 0, 255)},
        {"fourth member", 3, 2, QColor(255, 0, 255)},
        {"first free slot", 3, 3, kSlotGreen},
        {"last free slot", 3, 15, kSlotGreen},
        {"an empty channel between", 4, 0, kSlotGreen},
        {"the one member of channel 5", 5, 0, QColor(255, 255, 0)},
        {"after it", 5, 1, kSlotGreen},
        {"a channel with nobody", 7, 15, kSlotGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(slotCentre(canvas, c.row, c.slot), c.colour);
        EXPECT_EQ(slotCentre(shown, c.row, c.slot), c.colour) << "on the screen";
    }
    // The picture fills its slot to the corners; the gradient shows between slots.
    const Rect first = groupSlotRect(3, 0);
    EXPECT_EQ(canvas.pixelColor(first.left, first.top), QColor(255, 0, 0));
    EXPECT_EQ(canvas.pixelColor(first.right - 1, first.bottom - 1), QColor(255, 0, 0));
    const QColor between = canvas.pixelColor(first.right + 2, first.top + 20);
    EXPECT_TRUE(between.blue() == 255 && between.red() < 255 && between.red() > 0) << between.name().toStdString();
    // Only the row just drawn carries the red marker; the rows before had theirs erased.
    EXPECT_EQ(markerCentre(canvas, 6), kMarkerErase);
    EXPECT_EQ(markerCentre(canvas, 3), kMarkerErase);
    EXPECT_TRUE(hasWhiteText(canvas, groupNumberRect(7))) << "no number on row 7";
    EXPECT_TRUE(hasWhiteText(canvas, groupFooterRect(0, kGroupFinalWidth))) << "no footer";

    // Closed and opened again, it goes on from the row after the last one it drew.
    toggleGroupWindow();
    EXPECT_FALSE(shared().windows.groupWindowOpen);
    ASSERT_TRUE(processEventsUntil([] { return shared().windows.groupWindow == nullptr; }));
    const int next = shared().windows.groupRow;
    toggleGroupWindow();
    window = groupWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(processEventsUntil([&] { return markerCentre(window->canvas(), next) == kMarkerRed; }, kRowWaitMs));
}

}  // namespace
}  // namespace tamovox
