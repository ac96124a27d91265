// A secondary window growing out of the main window: it takes each screen rectangle in turn, one
// per step of a timer of its own, then the window is told it is open. Main thread.
#pragma once

#include "client/core/rect.h"

#include <QObject>
#include <QTimer>

#include <cstddef>
#include <functional>
#include <vector>

class QWidget;

namespace tamovox {

class WindowOpening : public QObject {
public:
    // Puts window at frames[0] at once, then at each next frame after stepMs(index of the frame
    // just shown) milliseconds; opened runs after the last. Owned by the window.
    WindowOpening(QWidget* window, std::vector<Rect> frames, int (*stepMs)(std::size_t frame),
                  std::function<void()> opened);

private:
    void step();

    QWidget* window_;
    std::vector<Rect> frames_;
    int (*stepMs_)(std::size_t);
    std::function<void()> opened_;
    QTimer timer_;
    std::size_t next_ = 0;
};

}  // namespace tamovox
