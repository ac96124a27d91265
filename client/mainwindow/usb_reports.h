// What the device thread reports, taken to the main thread: the adapter's state for the USB
// status icon, and an adapter this user has no rights to open. Any thread may call.
#pragma once

namespace tamovox {

// The icon's picture is fetched on the web worker, one fetch at a time: states reported while one
// is under way collapse into the last, so a stalled web server never piles up fetches.
void reportUsbStatus(int state);
// Puts the help line's advice about the dialout group in place.
void reportUsbNoRights();

}  // namespace tamovox
