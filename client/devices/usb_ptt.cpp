#include "usb_ptt.h"

#include "adapters.h"
#include "device_loop.h"
#include "client/core/config.h"
#include "client/core/lifecycle_log.h"
#include "client/core/shared_state.h"
#include "client/platform/serial_port.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tamovox {

namespace {

DeviceHooks g_hooks;  // installed before the thread starts, read only by it

// The pauses wait on this, so that a stop ends them at once and they need not wake to look.
// Never destroyed: when the process exits without the thread being stopped (the display died),
// the thread may still be waiting.
struct PauseEnd {
    std::mutex lock;
    std::condition_variable stopped;
};
PauseEnd& pauseEnd()
{
    static auto* end = new PauseEnd;
    return *end;
}

bool running() { return shared().timers.deviceRunFlag.load(); }

void pause(int ms)
{
    std::unique_lock lock(pauseEnd().lock);
    pauseEnd().stopped.wait_for(lock, std::chrono::milliseconds(ms), [] { return !running(); });
}

}  // namespace

void installDeviceHooks(const DeviceHooks& hooks) { g_hooks = hooks; }

void deviceThread()
{
    const std::string sysfsRoot = config().sysfsRoot;
    const std::string deviceRoot = config().deviceRoot;
    DeviceIo io;
    io.running = running;
    io.findAdapter = [&] { return findAdapterPort(sysfsRoot, deviceRoot); };
    io.open = openSerialPort;
    io.writeProbe = [](int fd) { return writeSerial(fd, kProbe); };
    io.readAnswer = [](int fd, std::span<std::uint8_t> answer) {
        return readSerial(fd, answer, kReadTotalMs, kReadIntervalMs);
    };
    io.close = closeSerialPort;
    io.sleep = pause;
    io.showIcon = [](int state) {
        if (g_hooks.reportUsbStatus)
            g_hooks.reportUsbStatus(state);
    };
    io.setPushToTalk = setDevicePushToTalk;
    io.resetIdle = [] {
        if (g_hooks.resetIdle)
            g_hooks.resetIdle();
    };
    io.noRights = [] {
        if (g_hooks.reportNoRights)
            g_hooks.reportNoRights();
    };
    io.note = logDiagnostic;
    runDeviceLoop(io);
}

void stopDeviceThread()
{
    {
        std::lock_guard lock(pauseEnd().lock);  // a pause between its look at the flag and its wait
        shared().timers.deviceRunFlag = false;
    }
    pauseEnd().stopped.notify_all();
}

}  // namespace tamovox
