// Which USB serial adapter the device thread takes: the adapter table's rule on hardware
// identifiers, and the search through a device tree made for each test.
#include "tests/platform/fake_devices.h"

#include "client/devices/adapters.h"
#include "client/devices/device_loop.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

namespace tamovox {
namespace {

using testing::FakeDeviceTree;

// "VID_10C4" -> "10c4": as idVendor holds it.
std::string sysfsId(const char* text)
{
    std::string id = std::string(text).substr(4);
    for (char& c : id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

TEST(AdapterTable, SubstringsCaseAndFirstRow)
{
    struct Case {
        const char* hardwareId;
        int row;
    } cases[] = {
        {"FTDIBUS\\COMPORT&VID_0403&PID_6015", 5},
        {"USB\\VID_0403&PID_6016", 0},
        {"usb\\vid_0403&pid_6001", 0},              // the search minds case
        {"USB\\VID_067B&PID_23A3&REV_0300", 10},
        {"PID_7523 then VID_1A86", 16},              // anywhere, in any order
        {"USB\\VID_10C4&PID_6001", 0},               // a vendor's text with another vendor's product
        {"USB\\VID_0403&PID_6001&PID_6015", 1},      // two rows match: the first wins
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hardwareId);
        EXPECT_EQ(adapterRowOf(c.hardwareId), c.row);
    }
    EXPECT_EQ(hardwareIdText("10c4", "ea60"), "USB\\VID_10C4&PID_EA60");
}

TEST(AdapterSearch, EveryRowIsFoundInADeviceTree)
{
    for (std::size_t i = 0; i < kAdapterTable.size(); ++i) {
        const AdapterRow& row = kAdapterTable[i];
        SCOPED_TRACE(std::string(row.vendor) + " " + row.product);
        FakeDeviceTree tree;
        ASSERT_TRUE(tree.ok());
        tree.addVirtualTty("tty0");
        tree.addOnBoardTty("ttyS0");
        tree.addUsbTty("ttyUSB0", sysfsId(row.vendor), sysfsId(row.product));
        EXPECT_EQ(findAdapterPort(tree.sysfsRoot(), tree.deviceRoot()), tree.deviceRoot() + "/ttyUSB0");
    }
}

TEST(AdapterSearch, WhatIsNotAnAdapterIsPassedOver)
{
    struct Case {
        const char* what;
        const char* vendor;
        const char* product;
    } cases[] = {
        {"a product the table does not name", "0403", "6016"},
        {"an identifier that is not four hex digits", "04O3", "6001"},
        {"an empty identifier", "", "6001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDeviceTree tree;
        ASSERT_TRUE(tree.ok());
        tree.addVirtualTty("tty0");
        tree.addOnBoardTty("ttyS0");
        tree.addUsbTty("ttyUSB0", c.vendor, c.product);
        EXPECT_EQ(findAdapterPort(tree.sysfsRoot(), tree.deviceRoot()), std::nullopt);
    }
    EXPECT_EQ(findAdapterPort("/nonexistent/tamovox-sysfs", "/dev"), std::nullopt) << "no tree at all";
}

TEST(AdapterSearch, TheFirstTtyInNameOrderWinsAndTheTreeBoundsTheWalk)
{
    FakeDeviceTree tree;
    ASSERT_TRUE(tree.ok());
    tree.addUsbTty("ttyUSB1", "0403", "6001");
    tree.addUsbTty("ttyACM0", "1a86", "7523");
    tree.addUsbTty("ttyUSB0", "0403", "6016");  // first in order, but no adapter
    EXPECT_EQ(findAdapterPort(tree.sysfsRoot(), tree.deviceRoot()), tree.deviceRoot() + "/ttyACM0");
    tree.remove("ttyACM0");
    EXPECT_EQ(findAdapterPort(tree.sysfsRoot(), tree.deviceRoot()), tree.deviceRoot() + "/ttyUSB1");

    // A second tree whose only tty belongs to a device of the first: the walk up stays inside its
    // own tree and finds nothing.
    FakeDeviceTree other;
    ASSERT_TRUE(other.ok());
    namespace fs = std::filesystem;
    const fs::path port = fs::canonical(fs::path(tree.sysfsRoot()) / "class/tty/ttyUSB1");
    fs::create_directory_symlink(port, fs::path(other.sysfsRoot()) / "class/tty/ttyUSB9");
    EXPECT_EQ(findAdapterPort(other.sysfsRoot(), other.deviceRoot()), std::nullopt);
}

TEST(ProbeEcho, OnlyThePrefixOfEightBytesCounts)
{
    const std::vector<std::uint8_t> probe(kProbe.begin(), kProbe.end());
    std::vector<std::uint8_t> longest = probe;
    longest.resize(kAnswerBytes, 'Z');
    EXPECT_TRUE(isProbeEcho(probe));
    EXPECT_TRUE(isProbeEcho(longest)) << "extra bytes after the echo";
    EXPECT_FALSE(isProbeEcho(std::span(probe).first(7)));
    EXPECT_FALSE(isProbeEcho({}));
    for (std::size_t at = 0; at < probe.size(); ++at) {
        SCOPED_TRACE(at);
        std::vector<std::uint8_t> differing = longest;
        differing[at] ^= 0x20;
        EXPECT_FALSE(isProbeEcho(differing));
    }
}

}  // namespace
}  // namespace tamovox
