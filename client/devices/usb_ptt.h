// The push-to-talk button on a USB serial adapter: the device thread, which runs while
// deviceRunFlag is set. What it shows the user goes out through hooks that app installs before
// the thread starts (the window layers sit above this one).
#pragma once

namespace tamovox {

struct DeviceHooks {
    void (*reportUsbStatus)(int state) = nullptr;  // the USB status icon's state, from the device thread
    void (*reportNoRights)() = nullptr;            // an adapter this user may not open
    void (*resetIdle)() = nullptr;                 // a press is activity
};

void installDeviceHooks(const DeviceHooks& hooks);

// Searches TAMOVOX_SYSFS for an adapter, opens its node under TAMOVOX_DEV and polls it.
void deviceThread();

// Clears deviceRunFlag and wakes the thread from its pause; the caller then joins it.
void stopDeviceThread();

}  // namespace tamovox
