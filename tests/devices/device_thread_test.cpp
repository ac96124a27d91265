// The device thread's polling against pseudo-terminals: the pty's master end plays the button,
// echoing the probe while held; the adapter's node in a device tree of the test's own leads to
// the slave end, and unplugging removes both.
#include "tests/platform/fake_devices.h"

#include "client/core/config.h"
#include "client/core/shared_state.h"
#include "client/devices/device_loop.h"
#include "client/devices/usb_ptt.h"
#include "client/platform/serial_port.h"
#include "tests/support/processes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tamovox {
namespace {

using testing::FakeButton;
using testing::FakeDeviceTree;
using testing::waitUntil;

TEST(SerialPoll, TheButtonsAnswers)
{
    FakeButton button;
    ASSERT_TRUE(button.ok());
    const SerialOpen port = openSerialPort(button.slavePath());
    ASSERT_EQ(port.error, SerialOpenError::None);
    const std::vector<std::uint8_t> probe = FakeButton::probe();
    auto with = [&probe](std::vector<std::uint8_t> tail, std::size_t keep = 8) {
        // Byte by byte: GCC 12 misreads a block copy of these short vectors as out of bounds.
        std::vector<std::uint8_t> answer;
        for (std::size_t i = 0; i < keep; ++i)
            answer.push_back(probe[i]);
        for (std::uint8_t byte : tail)
            answer.push_back(byte);
        return answer;
    };
    std::vector<std::uint8_t> differing = probe;
    differing[5] = 'Y';
    struct Case {
        const char* what;
        bool held;
        std::vector<std::uint8_t> answer;
        int bytes;  // what the read returns
        bool pressed;
    } cases[] = {
        // More than the read takes: the rest waits in the queue, and the next poll must not see it.
        {"the echo and 40 bytes more", true, with(std::vector<std::uint8_t>(40, 'Z')), kAnswerBytes, true},
        {"the echo", true, probe, 8, true},
        {"the echo and extra bytes", true, with({'1', '2', '3'}), 11, true},
        {"seven bytes", true, with({}, 7), 7, false},
        {"one byte differs", true, differing, 8, false},
        {"released: silence", false, {}, 0, false},
        {"the echo again", true, probe, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.held)
            button.hold(c.answer);
        else
            button.release();
        ASSERT_EQ(writeSerial(port.fd, kProbe), SerialWrite::Sent);
        std::uint8_t answer[kAnswerBytes];
        const int n = readSerial(port.fd, answer, kReadTotalMs, kReadIntervalMs);
        EXPECT_EQ(n, c.bytes);
        EXPECT_EQ(isProbeEcho(std::span<const std::uint8_t>(answer, static_cast<std::size_t>(std::max(n, 0)))), c.pressed);
    }
    // Unplugged: the write fails, and a read says so rather than waiting.
    button.unplug();
    EXPECT_EQ(writeSerial(port.fd, kProbe), SerialWrite::Failed);
    std::uint8_t answer[kAnswerBytes];
    EXPECT_EQ(readSerial(port.fd, answer, kReadTotalMs, kReadIntervalMs), -1);
    closeSerialPort(port.fd);
}

// What the device thread reported through its hooks.
std::atomic<int> g_icon{kUsbNoAdapter};
std::atomic<int> g_idleResets{0};
void recordIcon(int state) { g_icon = state; }
void recordIdleReset() { ++g_idleResets; }

int devicePushToTalk()
{
    std::lock_guard lock(shared().pushToTalk.pushToTalkLock);
    return shared().pushToTalk.deviceState;
}

bool showsIconAndPushToTalk(int icon, int ptt)
{
    return waitUntil([&] { return g_icon == icon && devicePushToTalk() == ptt; }, 20000, 10);
}

TEST(DeviceThread, PlugHoldReleaseUnplugMidPollAndReplug)
{
    FakeDeviceTree tree;
    ASSERT_TRUE(tree.ok());
    tree.addVirtualTty("tty0");
    tree.addOnBoardTty("ttyS0");
    setenv("TAMOVOX_SYSFS", tree.sysfsRoot().c_str(), 1);
    setenv("TAMOVOX_DEV", (tree.deviceRoot() + "/").c_str(), 1);
    reloadConfig();
    installDeviceHooks({recordIcon, nullptr, recordIdleReset});
    shared().timers.deviceRunFlag = true;
    std::thread device(deviceThread);
    struct Stop {
        std::thread& device;
        ~Stop()
        {
            stopDeviceThread();
            device.join();
        }
    } stop{device};

    auto button = std::make_unique<FakeButton>();
    ASSERT_TRUE(button->ok());
    tree.addUsbTty("ttyUSB0", "0403", "6001", button->slavePath());
    EXPECT_TRUE(showsIconAndPushToTalk(kUsbReleased, kPttReleased)) << "plugged, released";
    EXPECT_TRUE(waitUntil([&] { return button->probesRead() >= 2; }, 20000, 10)) << "polled again and again";

    button->hold();
    EXPECT_TRUE(showsIconAndPushToTalk(kUsbPressed, kPttPressed)) << "held";
    EXPECT_TRUE(waitUntil([] { return g_idleResets >= 2; }, 20000, 10)) << "each held poll is activity";
    button->release();
    EXPECT_TRUE(showsIconAndPushToTalk(kUsbReleased, kPttReleased)) << "released";

    button->hold();
    ASSERT_TRUE(showsIconAndPushToTalk(kUsbPressed, kPttPressed));
    // Unplugged while held, as the thread polls: the port closes, push-to-talk stays pressed.
    tree.remove("ttyUSB0");
    button.reset();
    EXPECT_TRUE(showsIconAndPushToTalk(kUsbNoAdapter, kPttPressed)) << "closed, still pressed";

    // Back, released: pressed until it is polled, released once it is.
    button = std::make_unique<FakeButton>();
    ASSERT_TRUE(button->ok());
    tree.addUsbTty("ttyUSB0", "0403", "6001", button->slavePath());
    EXPECT_TRUE(showsIconAndPushToTalk(kUsbReleased, kPttReleased)) << "found again and polled";
}

}  // namespace
}  // namespace tamovox
