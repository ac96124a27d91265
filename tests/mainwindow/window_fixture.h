// The main window as start-up leaves it, for the window tests (one per test process).
#pragma once

#include "client/mainwindow/vu_meters.h"
#include "client/core/shared_state.h"
#include "client/app/skin_files.h"
#include "client/mainwindow/lamps.h"
#include "client/mainwindow/layout.h"
#include "client/mainwindow/main_paint.h"
#include "client/mainwindow/main_window.h"

#include <QApplication>
#include <QColor>

namespace test {

inline tamovox::MainWindow* openWindow()
{
    using namespace tamovox;
    if (MainWindow* window = mainWindow())
        return window;
    SharedState& s = shared();
    MainWindow* window = createMainWindow();
    applyStartLayout(s.layout);
    s.appearance.closeCrossEnabled = true;
    loadLampBitmaps();
    loadKnobBitmaps();
    loadIconBitmaps();
    createVuMeters();
    loadChannelBitmaps();
    s.appearance.channelPanelReady = true;
    QApplication::processEvents();  // the queued first paint
    return window;
}

inline QColor pixel(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

}  // namespace test
