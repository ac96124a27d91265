// What the web windows' tests share: waiting on the main thread for what the web worker hands
// back, and accounts enrolled on the real web server with a plain-coloured picture.
#pragma once

#include "tests/server_web/web_server_process.h"
#include "tests/support/processes.h"
#include "client/web/web_worker.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>

namespace tamovox::testing {

// Runs the main thread's events until ready holds: the web worker's answers arrive that way.
inline bool processEventsUntil(const std::function<bool()>& ready, int timeoutMs = 15000)
{
    return waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return ready();
        },
        timeoutMs, 5);
}

// Until every job given to the web worker so far has run and what it handed back has run on the
// main thread: nothing is left in flight when a test moves on or its process ends.
inline bool drainWebWorker()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    return tamovox::runOnWebWorker([done] { *done = true; }) &&
           processEventsUntil([&] { return done->load(); }) && processEventsUntil([] { return true; });
}

// The item of that text in one of the window's menus, null when there is none.
inline QAction* menuItem(QMainWindow* window, const QString& text)
{
    for (QAction* top : window->menuBar()->actions())
        if (top->menu())
            for (QAction* item : top->menu()->actions())
                if (item->text() == text)
                    return item;
    return nullptr;
}

// Enrols machineId with a 60 x 75 picture of one colour (saved in files); its account number,
// or 0 when something failed.
inline int enrolWithPicture(WebServerProcess& server, const QTemporaryDir& files, const char* machineId,
                            const char* name, QColor colour)
{
    const QString path = files.filePath(QString(name) + ".png");
    QImage picture(60, 75, QImage::Format_ARGB32);
    picture.fill(colour);
    if (!picture.save(path))
        return 0;
    return server.enrol(machineId, name, {"--picture", path});
}

}  // namespace tamovox::testing
