/*
 * Shows French modal boxes on the main thread, logging each one first; a worker blocks until the
 * main thread's box closes.
 */
#include "message_box.h"

#include "config.h"
#include "lifecycle_log.h"
#include "main_thread_jobs.h"
#include "shared_state.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

namespace tamovox {

namespace {
QMessageBox::Icon toQtIcon(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

namespace {
// A plain bool, because only the main thread sets and reads it.
bool g_boxesEnded = false;  // main thread
}

void stopWaitingOnBoxes() { g_boxesEnded = true; }

void showMessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon)
{
    logDiagnostic(("message: " + caption + " | " + text).toStdString());
    // The text is logged before this test, so after a stop it still reaches standard error.
    if (g_boxesEnded)
        return;
    QMessageBox box(toQtIcon(icon), caption, text, QMessageBox::Ok, owner);
    const int seconds = config().unattendedSeconds;
    // The timer is parented to the box and dies with it; zero seconds closes the box once its loop
    // starts.
    if (seconds >= 0)
        QTimer::singleShot(seconds * 1000, &box, [&box] { box.done(QMessageBox::Ok); });
    box.exec();
}

void showMessageBoxFromWorker(const QString& text, const QString& caption, BoxIcon icon)
{
    if (!QCoreApplication::instance())
        return;
    // Capturing by reference holds because runOnMainThread returns only after the job has run.
    runOnMainThread([&] { showMessageBox(shared().windows.mainWindow.load(), text, caption, icon); });
}

}  // namespace tamovox
