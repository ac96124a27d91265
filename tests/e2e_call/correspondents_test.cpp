// Who is on each channel, as three users see it: two clients tuned to channel 3 and one to channel 5
// through the real voice server's supervisor, each network window read back tile by tile with the
// members' pictures from the real web server.
#include "tests/server_web/web_server_process.h"
#include "call_fixture.h"
#include "client/mainwindow/network_layout.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tamovox::e2e {
namespace {

using tamovox::testing::WebServerProcess;

constexpr QRgb kRed = qRgb(220, 30, 30);
constexpr QRgb kBlue = qRgb(30, 40, 220);
constexpr QRgb kMagenta = qRgb(200, 40, 200);
constexpr QRgb kFreePlace = qRgb(0, 255, 0);
constexpr int kArrivalMs = 30000;  // generous: only a fault takes this long, a busy machine does not
const int kRingX = 427;            // the NETWORK ring's centre on the main window
const int kRingY = 387;

bool near(QRgb seen, QRgb wanted)
{
    return std::abs(qRed(seen) - qRed(wanted)) <= 4 && std::abs(qGreen(seen) - qGreen(wanted)) <= 4 &&
           std::abs(qBlue(seen) - qBlue(wanted)) <= 4;
}

QRgb tileCentre(const QImage& shown, int place)
{
    const Rect r = networkTileRect(place);
    return shown.pixel(r.left + r.width() / 2, r.top + r.height() / 2);
}

bool writeSolidPng(const std::string& path, QRgb colour)
{
    QImage image(60, 75, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(QString::fromStdString(path), "PNG");
}

class Correspondents : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (net && HasFailure()) {
            for (const Child* c : {&a, &b, &c})
                std::fprintf(stderr, "---- %s\n%s\n", c->log.c_str(), readFile(c->log).c_str());
            if (server)
                std::fprintf(stderr, "---- web server\n%s\n", server->log().toStdString().c_str());
        }
    }

    int enrol(const char* machineId, const char* name, QRgb colour)
    {
        const std::string picture = net->dir() + "/" + name + ".png";
        if (!writeSolidPng(picture, colour))
            return 0;
        return server->enrol(machineId, name, {"--picture", QString::fromStdString(picture)});
    }

    // The tiles the window shows, once it has painted all the places asked for.
    bool showsTiles(unsigned long window, const char* name, const std::vector<std::vector<QRgb>>& places)
    {
        const std::string path = net->dir() + "/" + name + ".png";
        return waitUntil(
            [&] {
                if (!net->captureWindow(window, path))
                    return false;
                const QImage shown(QString::fromStdString(path));
                if (shown.width() < kNetworkFinalWidth || shown.height() < kNetworkFinalHeight)
                    return false;  // still opening
                for (std::size_t place = 0; place < places.size(); ++place) {
                    bool any = false;
                    for (QRgb wanted : places[place])
                        any = any || near(tileCentre(shown, static_cast<int>(place)), wanted);
                    if (!any)
                        return false;
                }
                return true;
            },
            kArrivalMs, 250);
    }

    std::unique_ptr<CallNetwork> net;
    std::unique_ptr<WebServerProcess> server;
    Child a, b, c;
};

TEST_F(Correspondents, EachNetworkWindowShowsTheMembersOfItsOwnChannel)
{
    if (std::string why = CallNetwork::missingPrerequisite(); !why.empty())
        GTEST_SKIP() << why;
    net = std::make_unique<CallNetwork>();
    // The voice server admits only the clients whose logins the web server tells it of.
    server = std::make_unique<WebServerProcess>(TAMOVOX_WEB_SERVER_BINARY,
                                                std::vector<std::string>{"--voice-control", net->voiceLoginPath()});
    ASSERT_TRUE(server->started()) << server->log().toStdString();
    ASSERT_GT(enrol("3000000000000001", "Anne", kRed), 0) << server->lastError().toStdString();
    ASSERT_GT(enrol("3000000000000002", "Bruno", kBlue), 0) << server->lastError().toStdString();
    ASSERT_GT(enrol("3000000000000003", "Chloé", kMagenta), 0) << server->lastError().toStdString();

    ASSERT_TRUE(net->startPulse({"earA", "earB", "earC", "--mouth", "mouthA=440"})) << net->why();
    ASSERT_TRUE(net->startVoiceServer(CallNetwork::Admission::Login)) << net->why();
    ASSERT_TRUE(net->startDisplay()) << net->why();
    const std::vector<std::string> web = {"TAMOVOX_WEB_URL=" + server->url().toStdString(),
                                          "TAMOVOX_CA_FILE=" + server->caFile().toStdString(), "NO_PROXY=*"};
    a = net->startClient({"a", "3000000000000001", "mouthA.monitor", "earA", web});
    b = net->startClient({"b", "3000000000000002", "mouthA.monitor", "earB", web});
    c = net->startClient({"c", "3000000000000003", "mouthA.monitor", "earC", web});
    const unsigned long windowA = net->mainWindowOf(a);
    const unsigned long windowB = net->mainWindowOf(b);
    const unsigned long windowC = net->mainWindowOf(c);
    ASSERT_NE(windowA, 0u);
    ASSERT_NE(windowB, 0u);
    ASSERT_NE(windowC, 0u);
    // Each network window opens at its main window's right: A's and C's one above the other,
    // B out of their way.
    ASSERT_TRUE(net->moveWindow(windowA, 0, 0));
    ASSERT_TRUE(net->moveWindow(windowC, 0, 500));
    ASSERT_TRUE(net->moveWindow(windowB, 880, 0));
    for (const Child* client : {&a, &b, &c})
        ASSERT_TRUE(waitForText(client->log, "greeting: Bonjour", kArrivalMs)) << client->log;

    for (auto [window, key] : {std::pair{windowA, "3"}, {windowB, "3"}, {windowC, "5"}}) {
        ASSERT_TRUE(net->keyDown(window, key));
        ASSERT_TRUE(net->keyUp(window, key));
    }
    ASSERT_TRUE(net->click(windowA, kRingX, kRingY));
    ASSERT_TRUE(net->click(windowC, kRingX, kRingY));
    const unsigned long networkA = net->waitForWindowOf(a, "^Tamo-Vox Network$");
    const unsigned long networkC = net->waitForWindowOf(c, "^Tamo-Vox Network$");
    ASSERT_NE(networkA, 0u) << "A's network window never opened";
    ASSERT_NE(networkC, 0u) << "C's network window never opened";

    // Channel 3 holds A and B, in the order they joined; channel 5 holds C alone.
    EXPECT_TRUE(showsTiles(networkA, "network-a", {{kRed, kBlue}, {kRed, kBlue}, {kFreePlace}, {kFreePlace}}))
        << "A's window did not show A and B then free places";
    EXPECT_TRUE(showsTiles(networkC, "network-c", {{kMagenta}, {kFreePlace}})) << "C's window did not show C alone";
    EXPECT_TRUE(alive(a) && alive(b) && alive(c));
}

}  // namespace
}  // namespace tamovox::e2e
