/*
 * Turns SIGINT and SIGTERM into an orderly shutdown on the main thread. The handler only writes a
 * byte to a socket pair, and a notifier on the read end runs the shutdown from the event loop. If
 * no window exists yet, the request is only recorded, and applyEarlyTermination acts on it later.
 */
#include "termination_signals.h"

#include "client/core/lifecycle_log.h"
#include "client/core/message_box.h"
#include "client/mainwindow/main_window.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamovox {

namespace {
// Read end [0], write end [1]. The value -1 means not installed yet.
int g_signalPipe[2] = {-1, -1};
bool g_terminationRequested = false;  // main thread

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);  // async-signal-safe hand-off
}
}  // namespace

void installTerminationSignals()
{
    if (g_signalPipe[0] >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    // If the buffer is full, the handler's write fails instead of blocking; a wake is already
    // pending then.
    fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        // Drains up to 16 bytes, so several signals make one shutdown.
        [[maybe_unused]] ssize_t n = read(g_signalPipe[0], bytes, sizeof bytes);
        logLifecycle("signal: termination requested");
        g_terminationRequested = true;
        if (MainWindow* window = mainWindow())
            window->destroyWindow();
        // A box or dialog waiting for the user would hold the program in its own loop, and so
        // would the boxes start-up still has to show.
        stopWaitingOnBoxes();
        while (QWidget* modal = QApplication::activeModalWidget()) {
            // A modal that refuses to close would otherwise be retried forever.
            if (!modal->close())
                break;
        }
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void applyEarlyTermination()
{
    if (MainWindow* window = mainWindow(); window && g_terminationRequested)
        window->destroyWindow();
}

}  // namespace tamovox
