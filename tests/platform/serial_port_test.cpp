// The serial port against pseudo-terminals: an adapter's node in a device tree of the test's own
// leads to a pty's slave end.
#include "fake_devices.h"

#include "client/platform/serial_port.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace tamovox {
namespace {

using testing::FakeButton;
using testing::FakeDeviceTree;

// An adapter node in the fake tree leads to the slave end of a pseudo-terminal, so the settings
// applied to the opened descriptor can be read back with tcgetattr.
TEST(SerialPort, OpensRawAt9600EightNoneOneAndExclusive)
{
    FakeButton button;
    FakeDeviceTree tree;
    // Both fixtures must be set up, or the node or the pty it leads to would not exist.
    ASSERT_TRUE(button.ok() && tree.ok());
    tree.addUsbTty("ttyUSB0", "0403", "6001", button.slavePath());
    const SerialOpen port = openSerialPort(tree.deviceRoot() + "/ttyUSB0");
    ASSERT_EQ(port.error, SerialOpenError::None) << port.systemError;
    // The struct is zero-initialised, so any field tcgetattr leaves unfilled holds no leftover
    // value.
    termios t{};
    ASSERT_EQ(tcgetattr(port.fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // With the parity flag and the two-stop-bit flag both clear, the line uses no parity and one
    // stop bit.
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw: no line editing, no echo";
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    int exclusive = 0;
    // TIOCGEXCL reports whether exclusive mode is set; in that mode, further opens of the terminal
    // by non-root processes are refused.
    ASSERT_EQ(ioctl(port.fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    closeSerialPort(port.fd);
}

// Each kind of failure maps to its own error code and leaves fd at -1.
TEST(SerialPort, OpenFailuresSayWhy)
{
    FakeDeviceTree tree;
    ASSERT_TRUE(tree.ok());
    const std::string file = tree.deviceRoot() + "/ttyUSB3";
    tree.addUsbTty("ttyUSB3", "0403", "6001");  // a plain file where the node should be
    FakeButton locked;
    ASSERT_TRUE(locked.ok());
    // Mode 0 removes every permission bit from the slave, so opening it is denied.
    chmod(locked.slavePath().c_str(), 0);
    struct Case {
        const char* what;
        std::string path;
        SerialOpenError error;
    } cases[] = {
        {"no node", tree.deviceRoot() + "/ttyUSB9", SerialOpenError::Missing},
        {"not a terminal", file, SerialOpenError::Failed},
        {"a folder", tree.deviceRoot(), SerialOpenError::Failed},
        {"no rights", locked.slavePath(), SerialOpenError::NoRights},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // root bypasses permission bits, so this case cannot fail when the test runs as root.
        if (c.error == SerialOpenError::NoRights && geteuid() == 0)
            continue;  // root opens it anyway
        const SerialOpen port = openSerialPort(c.path);
        EXPECT_EQ(port.error, c.error);
        EXPECT_EQ(port.fd, -1);
    }
}

}  // namespace
}  // namespace tamovox
