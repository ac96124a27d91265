/*
 * Builds a sysfs-like tree and a device folder under a temporary folder of its own, filled by
 * tests with USB, on-board and virtual ttys and removed with the tree. FakeButton opens a
 * pseudo-terminal pair and runs a thread that reads the master end; hold, release and that thread
 * share held_ and answer_ under lock_, and unplug stops the thread before closing the descriptors.
 */
#include "fake_devices.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tamovox::testing {

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text << "\n";
}

}  // namespace

FakeDeviceTree::FakeDeviceTree()
{
    char name[] = "/tmp/tamovox-devices-XXXXXX";
    // On failure the roots stay empty and ok() is false.
    if (!mkdtemp(name))
        return;
    root_ = name;
    sysfs_ = root_ + "/sys";
    dev_ = root_ + "/dev";
    fs::create_directories(sysfs_ + "/class/tty");
    fs::create_directories(dev_);
}

FakeDeviceTree::~FakeDeviceTree()
{
    if (!root_.empty()) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
}

void FakeDeviceTree::addUsbTty(const std::string& name, const std::string& vendorId, const std::string& productId,
                               const std::string& nodeTarget)
{
    // devices/usbN/N-1 is the USB device, N-1:1.0 its interface, NAME the serial port on it.
    const std::string bus = "usb" + std::to_string(nextBus_);
    // Each adapter gets its own bus: the first is devices/usb1/1-1, its port 1-1:1.0/NAME, its
    // class device NAME/tty/NAME.
    const std::string device = std::to_string(nextBus_) + "-1";
    ++nextBus_;
    const fs::path usb = fs::path(sysfs_) / "devices" / bus / device;
    const fs::path port = usb / (device + ":1.0") / name;
    const fs::path classDevice = port / "tty" / name;
    fs::create_directories(classDevice);
    writeText(usb / "idVendor", vendorId);
    writeText(usb / "idProduct", productId);
    writeText(usb / (device + ":1.0") / "bInterfaceNumber", "00");
    // ../.. from NAME/tty/NAME is the port folder, whose parents hold bInterfaceNumber, then
    // idVendor and idProduct.
    fs::create_directory_symlink("../..", classDevice / "device");
    // A relative link keeps resolving wherever the tree lives; adding a name twice throws, as the
    // link exists.
    fs::create_directory_symlink(fs::relative(classDevice, fs::path(sysfs_) / "class/tty"),
                                 fs::path(sysfs_) / "class/tty" / name);
    const fs::path node = fs::path(dev_) / name;
    if (nodeTarget.empty())
        writeText(node, "");
    else
        fs::create_symlink(nodeTarget, node);
}

void FakeDeviceTree::addOnBoardTty(const std::string& name)
{
    // Every on-board port shares this folder, which holds no idVendor or idProduct.
    const fs::path platform = fs::path(sysfs_) / "devices/platform/serial8250";
    const fs::path classDevice = platform / "tty" / name;
    fs::create_directories(classDevice);
    writeText(platform / "driver_override", "(null)");
    fs::create_directory_symlink("../..", classDevice / "device");
    fs::create_directory_symlink(fs::relative(classDevice, fs::path(sysfs_) / "class/tty"),
                                 fs::path(sysfs_) / "class/tty" / name);
    writeText(fs::path(dev_) / name, "");
}

void FakeDeviceTree::addVirtualTty(const std::string& name)
{
    const fs::path classDevice = fs::path(sysfs_) / "devices/virtual/tty" / name;
    fs::create_directories(classDevice);
    writeText(classDevice / "dev", "4:1");
    fs::create_directory_symlink(fs::relative(classDevice, fs::path(sysfs_) / "class/tty"),
                                 fs::path(sysfs_) / "class/tty" / name);
}

void FakeDeviceTree::remove(const std::string& name)
{
    std::error_code ignored;
    const fs::path entry = fs::path(sysfs_) / "class/tty" / name;
    // Resolved before the link is removed; a missing name gives an empty target.
    const fs::path target = fs::canonical(entry, ignored);
    fs::remove(entry, ignored);
    // The whole USB device goes with its port: up from NAME/tty/NAME to devices/usbN.
    if (!target.empty() && target.string().find("/devices/usb") != std::string::npos)
        fs::remove_all(target.parent_path().parent_path().parent_path().parent_path().parent_path(), ignored);
    fs::remove(fs::path(dev_) / name, ignored);
}

std::vector<std::uint8_t> FakeButton::probe() { return {'P', 'X', 'X', 'X', 'X', 'X', 'X', 'X'}; }

FakeButton::FakeButton()
{
    char name[256] = {};
    // On failure no thread starts, ok() is false and unplug has nothing to do.
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    slavePath_ = name;
    // Programs the test starts must not hold the button's ends: unplugging closes them for good.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);  // nothing the button writes comes back to it before the client sets the line
    tcsetattr(slave_, TCSANOW, &raw);
    thread_ = std::thread([this] { answerProbes(); });
}

FakeButton::~FakeButton() { unplug(); }

void FakeButton::hold(std::vector<std::uint8_t> answer)
{
    std::lock_guard lock(lock_);
    answer_ = std::move(answer);
    held_ = true;
}

void FakeButton::release()
{
    std::lock_guard lock(lock_);
    held_ = false;
}

void FakeButton::unplug()
{
    // The 20 ms poll timeout bounds the join; joining first keeps the thread off closed
    // descriptors.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
    master_ = slave_ = -1;
}

void FakeButton::answerProbes()
{
    std::size_t pending = 0;  // bytes of the probe read so far
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
            continue;
        std::uint8_t buffer[64];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        // Bytes are counted, not compared: 20 bytes read give two probes and carry 4; probes count
        // while released too.
        pending += static_cast<std::size_t>(n);
        for (; pending >= 8; pending -= 8) {
            ++probes_;
            std::lock_guard lock(lock_);
            if (held_ && !answer_.empty() && write(master_, answer_.data(), answer_.size()) < 0)
                break;
        }
    }
}

}  // namespace tamovox::testing
