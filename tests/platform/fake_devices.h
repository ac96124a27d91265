// USB serial adapters as the client finds them, made per test: a device tree and a device folder
// of the test's own (mkdtemp), pointed to by TAMOVOX_SYSFS and TAMOVOX_DEV, and a push-to-talk
// button behind a pseudo-terminal whose slave the adapter's device node leads to.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamovox::testing {

class FakeDeviceTree {
public:
    FakeDeviceTree();   // empty: no tty at all
    ~FakeDeviceTree();  // removes everything
    FakeDeviceTree(const FakeDeviceTree&) = delete;
    FakeDeviceTree& operator=(const FakeDeviceTree&) = delete;

    const std::string& sysfsRoot() const { return sysfs_; }
    const std::string& deviceRoot() const { return dev_; }
    bool ok() const { return !root_.empty(); }

    // A tty of a USB device as the kernel lays it out: class/tty/NAME leads to the port's folder,
    // whose device link goes up through the interface to the device holding idVendor and
    // idProduct (written as given). Its node under the device folder is a symlink to nodeTarget,
    // or a plain file when nodeTarget is empty.
    void addUsbTty(const std::string& name, const std::string& vendorId, const std::string& productId,
                   const std::string& nodeTarget = {});
    // A port of the board itself: its device link leads to a folder without USB identifiers.
    void addOnBoardTty(const std::string& name);
    // A virtual terminal: no device link at all.
    void addVirtualTty(const std::string& name);
    // Unplugs: the tty's entries and its device node go.
    void remove(const std::string& name);

private:
    std::string root_, sysfs_, dev_;
    int nextBus_ = 1;
};

// The push-to-talk button: the pty's master end. While held it answers every 8 bytes it reads
// (one probe) with the answer; while released it reads and stays silent.
class FakeButton {
public:
    FakeButton();   // opens the pty pair and starts answering
    ~FakeButton();  // unplugs
    FakeButton(const FakeButton&) = delete;
    FakeButton& operator=(const FakeButton&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& slavePath() const { return slavePath_; }
    static std::vector<std::uint8_t> probe();

    void hold(std::vector<std::uint8_t> answer = probe());
    void release();
    int probesRead() const { return probes_; }
    // Closes both ends the test holds: the client's open slave hangs up.
    void unplug();

private:
    void answerProbes();

    int master_ = -1;
    int slave_ = -1;  // held open so that the master never reads a hang-up before the client opens
    std::string slavePath_;
    std::mutex lock_;
    bool held_ = false;                   // guarded by lock_
    std::vector<std::uint8_t> answer_;    // guarded by lock_
    std::atomic<int> probes_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tamovox::testing
