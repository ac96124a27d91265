// The USB status icon's picture, fetched and decoded from the web server. Any thread but the
// main one (the exchange blocks); the caller hands the result to the main thread.
#pragma once

#include <QImage>

namespace tamovox {

struct UsbIconFetch {
    bool replace = false;  // false: the server has no picture for the state, keep the shown one
    QImage picture;        // null when the exchange failed: the icon is cleared
};

UsbIconFetch fetchUsbIcon(int state);

}  // namespace tamovox
