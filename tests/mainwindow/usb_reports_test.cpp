// The device thread's reports reach the main thread: the USB status icon's states collapse into
// one fetch at a time on the web worker, so a busy worker never loses the last state, and a port
// without rights puts its advice in the help line.
#include "window_fixture.h"

#include "client/core/config.h"
#include "client/mainwindow/texts.h"
#include "client/mainwindow/usb_reports.h"
#include "client/web/web_worker.h"
#include "tests/support/processes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using namespace tamovox;

int iconStateAskedFor()
{
    std::lock_guard lock(shared().skin.usbIconLock);
    return shared().skin.usbIconState;
}

TEST(UsbReports, StatesReportedWhileTheWorkerIsBusyEndAtTheLast)
{
    setenv("TAMOVOX_WEB_URL", "https://127.0.0.1:9", 1);  // nothing listens: each fetch fails at once
    reloadConfig();
    test::openWindow();
    // The worker is held by another exchange while the button goes up and down many times.
    std::atomic<bool> busy{true};
    ASSERT_TRUE(runOnWebWorker([&busy] {
        while (busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    std::thread device([] {
        for (int i = 0; i < 3 * static_cast<int>(kMaxQueuedWebJobs); ++i)
            reportUsbStatus(i % 2 ? 3 : 2);
        reportUsbStatus(2);  // the last state, reported when the queue would long be full
    });
    device.join();
    QCoreApplication::processEvents();
    busy = false;
    EXPECT_TRUE(tamovox::testing::waitUntil(
        [] {
            QCoreApplication::processEvents();
            return iconStateAskedFor() == 2;
        },
        15000, 5));
    // Nothing more is asked for once the last state is shown.
    std::atomic<bool> drained{false};
    ASSERT_TRUE(runOnWebWorker([&drained] { drained = true; }));
    ASSERT_TRUE(tamovox::testing::waitUntil([&] { return drained.load(); }, 15000, 5));
    QCoreApplication::processEvents();
    EXPECT_EQ(iconStateAskedFor(), 2);
}

TEST(UsbReports, NoRightsPutsTheAdviceInTheHelpLine)
{
    test::openWindow();
    std::thread device(reportUsbNoRights);
    device.join();
    QCoreApplication::processEvents();
    EXPECT_STREQ(shared().appearance.helpLine, kUsbNoRightsText);
    EXPECT_NE(std::string(kUsbNoRightsText).find("dialout"), std::string::npos);
}

}  // namespace
