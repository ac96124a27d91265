// The client on a Wayland session, under a headless weston of the test's own with a French
// keyboard: natively when there is no XWayland, through it when there is (an Xvfb display stands
// in for XWayland) unless the user chose a platform; and natively usable: the digit row selects
// channels, the corners are cut, the window drags, the secondary windows open. Input comes from
// the compositor's own seat; what the client does is seen from outside: where its presence
// datagrams go, what the compositor shows.
#include "call_fixture.h"

#include "tests/support/weston.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamovox::e2e {
namespace {

using testing::WestonDisplay;

constexpr int kArrivalMs = 30000;
constexpr const char* kMainTitle = "TAMO-VOX";
constexpr int kKeyDigitRow1 = 2;  // evdev KEY_1: "&" on the French layout
// In the main window's own coordinates.
constexpr int kDragStripX = 300, kDragStripY = 40;
constexpr int kParamsKnobX = 50, kParamsKnobY = 245;
constexpr int kPlainBackgroundX = 5;  // left of the knobs

// Datagrams to one UDP port of the test's address: the client's presence on a channel, every 20 ms.
class PortWatch {
public:
    PortWatch(const std::string& address, int port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~PortWatch()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool bound() const { return fd_ >= 0; }
    bool arrives(int timeoutMs)
    {
        return testing::waitUntil(
            [&] {
                pollfd p{fd_, POLLIN, 0};
                char buffer[2048];
                return poll(&p, 1, 0) == 1 && recv(fd_, buffer, sizeof buffer, 0) > 0;
            },
            timeoutMs, 20);
    }

private:
    int fd_ = -1;
};

class Wayland : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = CallNetwork::missingPrerequisite(); !why.empty())
            GTEST_SKIP() << why;
        if (std::string why = testing::westonMissing(); !why.empty())
            GTEST_SKIP() << why;
        net = std::make_unique<CallNetwork>();
        ASSERT_FALSE(net->address().empty());
        ASSERT_TRUE(weston.start(net->dir() + "/wayland", "fr")) << weston.why();
    }
    void TearDown() override
    {
        if (HasFailure()) {
            std::fprintf(stderr, "---- weston\n%s\n", weston.log().c_str());
            for (const Child* c : started)
                std::fprintf(stderr, "---- %s\n%s\n", c->log.c_str(), readFile(c->log).c_str());
        }
    }

    // A client on the session: env decides how it reaches a display (QT_QPA_PLATFORM, DISPLAY).
    Child startClient(const std::string& name, const std::string& machineId, const std::vector<std::string>& env)
    {
        std::vector<std::string> all = {weston.env()};
        all.insert(all.end(), env.begin(), env.end());
        clients.push_back(net->startClient({name, machineId, "none", "none", all}));
        started.push_back(&clients.back());
        return clients.back();
    }
    std::optional<WestonDisplay::Window> waitForWindow(const std::string& title, Child& client)
    {
        std::optional<WestonDisplay::Window> w;
        testing::waitUntil([&] { return !alive(client) || (w = weston.window(title)).has_value(); }, kArrivalMs, 100);
        return w;
    }
    bool click(int x, int y)
    {
        return weston.pointer(x, y) && weston.button(true) && weston.button(false);
    }

    std::unique_ptr<CallNetwork> net;
    WestonDisplay weston;
    std::list<Child> clients;
    std::vector<const Child*> started;
};

TEST_F(Wayland, RunsThroughXWaylandWhenThereUnlessThePlatformIsChosen)
{
    ASSERT_TRUE(net->startDisplay()) << net->why();
    struct Case {
        const char* what;
        std::vector<std::string> env;
        bool onX11;
    } cases[] = {
        {"no XWayland: natively", {"QT_QPA_PLATFORM=", "DISPLAY="}, false},
        {"XWayland there: through it", {"QT_QPA_PLATFORM="}, true},
        {"the user's platform wins", {"QT_QPA_PLATFORM=wayland"}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Child client = startClient(std::string("c").append(std::to_string(n)), std::to_string(1000000000000040LL + n), c.env);
        ++n;
        if (c.onX11) {
            EXPECT_NE(net->mainWindowOf(client), 0u) << "on the X display";
            EXPECT_FALSE(weston.window(kMainTitle).has_value()) << "not a Wayland window";
        } else {
            EXPECT_TRUE(waitForWindow(kMainTitle, client).has_value()) << "a Wayland window";
        }
        EXPECT_TRUE(alive(client));
        stop(client);
        EXPECT_TRUE(testing::waitUntil([&] { return !weston.window(kMainTitle).has_value(); }, kArrivalMs));
    }
}

TEST_F(Wayland, NativelyTheDigitRowCornersDragAndSecondaryWindowsWork)
{
    PortWatch channel0(net->address(), 30000), channel1(net->address(), 30001);
    ASSERT_TRUE(channel0.bound() && channel1.bound());
    Child client = startClient("w", "1000000000000050", {"QT_QPA_PLATFORM=", "DISPLAY="});
    const std::optional<WestonDisplay::Window> shown = waitForWindow(kMainTitle, client);
    ASSERT_TRUE(shown.has_value());
    const WestonDisplay::Window main = *shown;
    EXPECT_EQ(main.width, 550);
    EXPECT_EQ(main.height, 730);
    ASSERT_TRUE(channel0.arrives(kArrivalMs)) << "no presence on channel 0";

    // The digit row's first key is "&" here, and still channel 1.
    ASSERT_TRUE(weston.key(kKeyDigitRow1, true));
    ASSERT_TRUE(weston.key(kKeyDigitRow1, false));
    EXPECT_TRUE(channel1.arrives(kArrivalMs)) << "the digit row did not select channel 1";

    // The rounded corners show the desktop behind them.
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            const auto corner = weston.pixel(main.x + 1, main.y + 1);
            const auto inside = weston.pixel(main.x + main.width / 2, main.y + main.height / 2);
            return corner == testing::kWestonBackground && inside && *inside != testing::kWestonBackground;
        },
        kArrivalMs))
        << std::hex << "corner " << weston.pixel(main.x + 1, main.y + 1).value_or(0);

    // Dragged by its top strip: the client asks, and the compositor moves it while the button is held.
    constexpr int kDx = 120, kDy = 90;
    ASSERT_TRUE(weston.pointer(main.x + kDragStripX, main.y + kDragStripY));
    ASSERT_TRUE(weston.button(true));
    EXPECT_TRUE(testing::waitUntil([&] { return weston.pointerGrabbed(); }, kArrivalMs)) << "no move asked of the compositor";
    for (int step = 1; step <= 6; ++step)
        ASSERT_TRUE(weston.pointer(main.x + kDragStripX + kDx * step / 6, main.y + kDragStripY + kDy * step / 6));
    ASSERT_TRUE(weston.button(false));
    std::optional<WestonDisplay::Window> moved;
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            moved = weston.window(kMainTitle);
            return moved && moved->x == main.x + kDx && moved->y == main.y + kDy;
        },
        kArrivalMs))
        << "from " << main.x << "," << main.y << " to " << (moved ? moved->x : -1) << "," << (moved ? moved->y : -1);

    // The params knob opens the params window wherever the compositor puts it. A knob takes clicks
    // once drawn, at the knob panel's first tick: until then its place shows the plain background.
    const WestonDisplay::Window now = moved.value_or(main);
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            const auto knob = weston.pixel(now.x + kParamsKnobX, now.y + kParamsKnobY);
            const auto beside = weston.pixel(now.x + kPlainBackgroundX, now.y + kParamsKnobY);
            return knob && beside && *knob != *beside;
        },
        kArrivalMs));
    ASSERT_TRUE(click(now.x + kParamsKnobX, now.y + kParamsKnobY));
    EXPECT_TRUE(waitForWindow("Tamo-Vox Params", client).has_value());
    for (const auto& w : weston.windows()) std::fprintf(stderr, "DEBUG %d %d %d %d [%s]\n", w.x, w.y, w.width, w.height, w.title.c_str());
    EXPECT_TRUE(alive(client));
}

}  // namespace
}  // namespace tamovox::e2e
