#include "usb_ptt.h"

#include "adapters.h"
#include "device_loop.h"
#include "client/core/config.h"
#include "client/core/lifecycle_log.h"
#include "client/core/shared_state.h"
#include "client/platform/serial_port.h"

#include <chrono>
#include <thread>

namespace tamovox {

namespace {

DeviceHooks g_hooks;  // installed before the thread starts, read only by it

}  // namespace

void installDeviceHooks(const DeviceHooks& hooks) { g_hooks = hooks; }

void deviceThread()
{
    const std::string sysfsRoot = config().sysfsRoot;
    const std::string deviceRoot = config().deviceRoot;
    DeviceIo io;
    io.running = [] { return shared().timers.deviceRunFlag.load(); };
    io.findAdapter = [&] { return findAdapterPort(sysfsRoot, deviceRoot); };
    io.open = openSerialPort;
    io.writeProbe = [](int fd) { return writeSerial(fd, kProbe); };
    io.readAnswer = [](int fd, std::span<std::uint8_t> answer) {
        return readSerial(fd, answer, kReadTotalMs, kReadIntervalMs);
    };
    io.close = closeSerialPort;
    io.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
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

}  // namespace tamovox
