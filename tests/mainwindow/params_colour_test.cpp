// The background colour chosen in the params window against the real web server: it repaints the
// main window at once, reaches the server on the web worker, and a fresh start of the real client
// reads it back at login. The guest's colour stays on the PC.
#include "tests/server_web/web_server_process.h"

#include "client/core/config.h"
#include "client/core/shared_state.h"
#include "client/imaging/colours.h"
#include "client/mainwindow/main_window.h"
#include "client/mainwindow/params_layout.h"
#include "client/mainwindow/params_window.h"
#include "client/mainwindow/window_toggles.h"
#include "client/web/account_fetch.h"
#include "client/web/web_worker.h"
#include "tests/support/client_process.h"
#include "tests/support/loopback.h"
#include "tests/support/processes.h"

#include <QApplication>
#include <QColorDialog>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace tamovox {
namespace {

using testing::WebServerProcess;

constexpr const char* kMachineId = "0000000305441741";
constexpr int kMainBackgroundX = 150, kMainBackgroundY = 520;

bool processEventsUntil(const std::function<bool()>& ready)
{
    return testing::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return ready();
        },
        15000, 5);
}

class ParamsColour : public ::testing::Test {
protected:
    WebServerProcess server{TAMOVOX_WEB_SERVER_BINARY};
    MainWindow* main = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.log().toStdString();
        setenv("TAMOVOX_WEB_URL", server.url().toUtf8().constData(), 1);
        setenv("TAMOVOX_CA_FILE", server.caFile().toUtf8().constData(), 1);
        reloadConfig();
        main = mainWindow() ? mainWindow() : createMainWindow();
        main->show();
        shared().appearance.backgroundColour = 0;
    }

    void TearDown() override
    {
        QPointer<QWidget> window = shared().windows.paramsWindow;
        if (shared().windows.paramsWindowOpen)
            toggleParamsWindow();
        EXPECT_TRUE(processEventsUntil([&] { return window.isNull(); }));
    }

    // Opens the params window and confirms colour in its chooser.
    void chooseColour(const QColor& colour)
    {
        toggleParamsWindow();
        ParamsWindow* window = paramsWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(processEventsUntil([] { return shared().windows.paramsWindowReady.load(); }));
        window->click(kColourBox.left + 5, kColourBox.top + 5);
        ASSERT_NE(window->colourChooser(), nullptr);
        window->colourChooser()->setCurrentColor(colour);
        window->colourChooser()->accept();
        EXPECT_TRUE(processEventsUntil([&] { return main->canvas().pixelColor(kMainBackgroundX, kMainBackgroundY) == colour; }))
            << "the main window shows the new colour at once";
    }

    // Jobs run in order on the web worker: once this one has run, every earlier one has.
    static bool webWorkerDone()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        runOnWebWorker([done] { *done = true; });
        return processEventsUntil([&] { return done->load(); });
    }
};

TEST_F(ParamsColour, AChosenColourIsBackAfterARestart)
{
    const int number = server.enrol(kMachineId, "René");
    ASSERT_GT(number, 0) << server.lastError().toStdString();
    // The login at start, as the server sees it: this PC, from this address.
    const AccountFetch login = fetchAccount(0, FetchKind::Lookup, kMachineId, shared().identity.clientVersion);
    ASSERT_TRUE(login.http.hasBody());
    ASSERT_EQ(login.lookup.number, number);
    setAccountNumber(static_cast<std::uint16_t>(number));

    // Red, green and blue apart, so that a mix-up of two shows.
    ASSERT_NO_FATAL_FAILURE(chooseColour(QColor(0x12, 0x34, 0x56)));
    EXPECT_EQ(shared().appearance.backgroundColour, 0x00563412u);
    ASSERT_TRUE(webWorkerDone());
    const AccountFetch params = fetchAccount(number, FetchKind::Params, kMachineId, shared().identity.clientVersion);
    ASSERT_TRUE(params.http.hasBody());
    EXPECT_EQ(params.backgroundColour, 0x00563412u) << "the server hands it back in params.xml";

    // The real program, started afresh, paints with it.
    QTemporaryDir runtime;
    testing::LoopbackAddress nowhere;  // no voice server there
    testing::ClientProcess client(TAMOVOX_CLIENT_BINARY, TAMOVOX_SKIN_DIR,
                                  {"QT_QPA_PLATFORM=offscreen", "TAMOVOX_LOG=1", "TAMOVOX_UNATTENDED=1",
                                   std::string("TAMOVOX_MACHINE_ID=") + kMachineId, "TAMOVOX_WEB_URL=" + server.url().toStdString(),
                                   "TAMOVOX_CA_FILE=" + server.caFile().toStdString(), "NO_PROXY=*",
                                   "XDG_RUNTIME_DIR=" + runtime.path().toStdString(),
                                   "PULSE_SERVER=unix:" + runtime.path().toStdString() + "/no-sound-server",
                                   "TAMOVOX_VOICE_SERVER=" + nowhere.text()},
                                  runtime.filePath("client.log").toStdString());
    EXPECT_TRUE(client.waitFor("background colour: 563412")) << client.log();
    client.terminate();
    EXPECT_EQ(client.waitForExit(), 0);
}

TEST_F(ParamsColour, TheGuestsColourStaysOnThisPC)
{
    setAccountNumber(kGuestAccountNumber);
    ASSERT_NO_FATAL_FAILURE(chooseColour(QColor(255, 0, 0)));
    EXPECT_EQ(shared().appearance.backgroundColour, 0x000000FFu);
    ASSERT_TRUE(webWorkerDone());
    EXPECT_FALSE(server.log().contains("params.php")) << server.log().toStdString();
}

}  // namespace
}  // namespace tamovox
