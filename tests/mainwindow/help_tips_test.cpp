// Right-button presses on the main window: the tip of the element under the pointer reaches a
// stand-in speech companion as a speech text datagram, in Windows-1252.
#include "window_fixture.h"

#include "client/core/config.h"
#include "client/mainwindow/help_tips.h"
#include "client/mainwindow/panels.h"
#include "client/mainwindow/texts.h"
#include "client/transport/transport_threads.h"
#include "protocol/datagrams.h"
#include "protocol/windows1252.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using namespace tamovox;

// A UDP socket on 127.0.0.1 that the client is told is its companion.
class StandInCompanion {
public:
    StandInCompanion()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~StandInCompanion() { close(fd_); }
    int port() const { return port_; }
    // The next datagram, or "" after 10 s.
    std::string next()
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return "";
        char buffer[1024];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

void rightClick(int x, int y)
{
    QWidget* window = test::openWindow();
    const QPointF local(x, y);
    QMouseEvent press(QEvent::MouseButtonPress, local, window->mapToGlobal(local), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
}

std::string speechText(const char* utf8)
{
    std::string text(1, static_cast<char>(kTypeSpeechText));
    return text.append(utf8ToWindows1252(utf8));
}

int centreX(const Rect& r) { return r.left + r.width() / 2; }
int centreY(const Rect& r) { return r.top + r.height() / 2; }

TEST(HelpTips, RightClickSpeaksTheTipOfTheRegion)
{
    StandInCompanion companion;
    ASSERT_NE(companion.port(), 0);
    setenv("TAMOVOX_COMPANION_PORT", std::to_string(companion.port()).c_str(), 1);
    reloadConfig();
    test::openWindow();
    setupLoopbackSocket();
    ASSERT_GE(shared().sockets.loopbackSocket.load(), 0);
    const LayoutRects& l = shared().layout;

    // Before the knob panel's first tick the knobs have no rectangle: a press there is nowhere.
    shared().layout.knobVolume = {};
    paintKnobPanel();
    const Rect volume = l.knobVolume, micGain = l.knobMicGain, params = l.knobParams;
    ASSERT_GT(volume.width(), 0);
    shared().layout.knobVolume = {};
    rightClick(centreX(volume), centreY(volume));
    EXPECT_EQ(companion.next(), speechText(kTipNothing)) << "a knob not drawn yet";
    shared().layout.knobVolume = volume;

    struct Case {
        const char* what;
        int x, y;
        const char* tip;
    } cases[] = {
        {"network ring", 420, 380, kTipNetworkRing},
        {"channel frame", 100, 150, kTipChannelFrame},
        {"documentation icon", 330, 625, kTipDocumentation},
        {"animation", 420, 520, kTipAnimation},
        {"credit", 450, 640, kTipCredit},
        {"VOLUME", centreX(volume), centreY(volume), kTipVolume},
        {"MIC GAIN", centreX(micGain), centreY(micGain), kTipMicGain},
        {"PARAMS", centreX(params), centreY(params), kTipParams},
        {"countdown", 480, 277, kTipCountdown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rightClick(c.x, c.y);
        EXPECT_EQ(companion.next(), speechText(c.tip));
        EXPECT_STREQ(lastHelpTip(), c.tip);
    }
    // The channel frame's text as the companion reads it: 48 bytes after the type byte.
    rightClick(100, 150);
    EXPECT_EQ(companion.next().size(), 49u);

    // The speech icon's tip is kept, not spoken: the next datagram is the next press's.
    rightClick(330, 560);
    EXPECT_STREQ(lastHelpTip(), kTipSpeech);
    rightClick(480, 277);
    EXPECT_EQ(companion.next(), speechText(kTipCountdown)) << "the speech icon sent something";

    // Anywhere else: the welcome text comes back to the help line; the tip buffer stays.
    std::strcpy(shared().appearance.helpLine, "autre chose");
    rightClick(300, 400);
    EXPECT_EQ(companion.next(), speechText("Il n'y a rien de spécial ici"));
    EXPECT_STREQ(shared().appearance.helpLine, kWelcomeText);
    EXPECT_STREQ(lastHelpTip(), kTipCountdown);
}

}  // namespace
