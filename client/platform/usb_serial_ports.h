// The serial ports of USB devices as the kernel's device tree lists them: each tty whose device
// belongs to a USB device, with that device's vendor and product identifiers. Any thread.
#pragma once

#include <string>
#include <vector>

namespace tamovox {

struct UsbTty {
    std::string name;       // "ttyUSB0": also the device node's name
    std::string vendorId;   // four hex digits as idVendor holds them ("0403", "10c4")
    std::string productId;  // as idProduct holds them
};

// The ttys of sysfsRoot/class/tty in name order whose device link leads up, within sysfsRoot, to
// a folder holding idVendor and idProduct of four hex digits each. Others (virtual terminals,
// on-board ports, unreadable entries) are left out; a missing tree gives none.
std::vector<UsbTty> listUsbTtys(const std::string& sysfsRoot);

}  // namespace tamovox
