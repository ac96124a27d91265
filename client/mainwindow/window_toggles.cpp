#include "window_toggles.h"

namespace tamovox {

void clearReadyUnlessReopened(const QWidget* closing, const QWidget* handle, std::atomic<bool>& ready)
{
    if (!handle || handle == closing)
        ready = false;
}

void toggleSecondaryWindow(std::atomic<bool>& openFlag, QWidget*& handle, QWidget* (*create)())
{
    if (openFlag) {
        openFlag = false;
        if (QWidget* window = handle) {
            handle = nullptr;
            window->close();
            window->deleteLater();
        }
        return;
    }
    openFlag = true;
    if (!create)
        return;
    QWidget* window = create();
    if (!window) {
        openFlag = false;
        handle = nullptr;
        return;
    }
    handle = window;
    // Closed by its own means (its close box, a destroy order): clear both so the next click reopens.
    QObject::connect(window, &QObject::destroyed, [&openFlag, &handle, window] {
        if (handle == window) {
            handle = nullptr;
            openFlag = false;
        }
    });
}

}  // namespace tamovox
