/*
 * Steps a window through a list of rectangles on a single-shot timer, then runs the opened
 * callback. The constructor shows the first frame at once, and each step schedules the next frame
 * using the delay for the frame just shown.
 */
#include "window_opening.h"

#include <QWidget>

#include <algorithm>

namespace tamovox {

WindowOpening::WindowOpening(QWidget* window, std::vector<Rect> frames, int (*stepMs)(std::size_t),
                             std::function<void()> opened)
    : QObject(window), window_(window), frames_(std::move(frames)), stepMs_(stepMs), opened_(std::move(opened))
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &WindowOpening::step);
    step();
}

void WindowOpening::step()
{
    if (next_ >= frames_.size()) {
        opened_();
        return;
    }
    const Rect& f = frames_[next_];
    // A window cannot be 0 x 0: the first frames are a point.
    window_->setGeometry(f.left, f.top, std::max(f.width(), 1), std::max(f.height(), 1));
    window_->update();
    // next_++ passes the index of the frame just set: after frames_[0], the delay is stepMs(0). An
    // empty list runs opened straight from the constructor.
    timer_.start(stepMs_(next_++));
}

}  // namespace tamovox
