// The USB status icon. The web worker fetches and decodes the picture; only the main thread
// replaces the shown picture and draws it, so no window is touched from a worker.
#include "usb_icon.h"

#include "client/core/main_thread_jobs.h"
#include "client/core/shared_state.h"
#include "main_window.h"
#include "client/web/usb_icon_fetch.h"

#include <QPainter>

namespace tamovox {

namespace {

constexpr Rect kUsbIconOffset{314, 500, 346, 532};

// Main thread: takes the fetched picture (or keeps the previous one) and draws it.
void applyUsbIcon(int state, bool replace, QImage picture)
{
    SkinImages& skin = shared().skin;
    std::lock_guard lock(skin.usbIconLock);
    if (skin.usbIconState != state)
        return;  // a later state is on its way
    const Rect previous = skin.usbIconRect;
    if (replace)
        skin.usbIcon = std::move(picture);
    MainWindow* window = mainWindow();
    if (replace && !skin.usbIcon.isNull() && window && (previous.left != 0 || previous.top != 0)) {
        QPainter painter(&window->canvas());
        painter.drawImage(QRect(previous.left, previous.top, kUsbIconSide, kUsbIconSide), skin.usbIcon);
        painter.end();
        window->flush(previous);
    }
    // The client area starts at (0, 0) here.
    skin.usbIconRect = kUsbIconOffset;
}

}  // namespace

void showUsbStatusIcon(int state)
{
    {
        std::lock_guard lock(shared().skin.usbIconLock);
        if (state == shared().skin.usbIconState)
            return;
        shared().skin.usbIconState = state;
    }
    UsbIconFetch fetch = fetchUsbIcon(state);
    // Posted, never waited for: the main thread may itself be waiting for the response buffer.
    postToMainThread([state, fetch = std::move(fetch)] { applyUsbIcon(state, fetch.replace, fetch.picture); });
}

}  // namespace tamovox
