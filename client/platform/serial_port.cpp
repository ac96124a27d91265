#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tamovox {

namespace {

SerialOpenError openErrorOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return SerialOpenError::Missing;
    case EACCES:
    case EPERM: return SerialOpenError::NoRights;
    case EBUSY: return SerialOpenError::Busy;
    default: return SerialOpenError::Failed;
    }
}

SerialOpen failedAfterOpen(int fd)
{
    const int error = errno;
    close(fd);
    return {-1, error == EBUSY ? SerialOpenError::Busy : SerialOpenError::Failed, error};
}

// 9600 baud, 8 data bits, no parity, 1 stop bit, raw bytes both ways. Modem lines are ignored
// (a button circuit has no carrier to lose); flow control stays as the driver has it.
bool configure(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, B9600) != 0 || cfsetospeed(&t, B9600) != 0)
        return false;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

int millisecondsUntil(std::chrono::steady_clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

SerialOpen openSerialPort(const std::string& path)
{
    // Non-blocking: a port never waits for a carrier on open, and reads wait in poll only.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {-1, openErrorOf(errno), errno};
    if (ioctl(fd, TIOCEXCL) != 0)  // nobody else opens it while we poll
        return failedAfterOpen(fd);
    if (!configure(fd))
        return failedAfterOpen(fd);
    tcflush(fd, TCIOFLUSH);
    return {fd, SerialOpenError::None, 0};
}

void closeSerialPort(int fd)
{
    if (fd >= 0)
        close(fd);
}

SerialWrite writeSerial(int fd, std::span<const std::uint8_t> bytes)
{
    // A late answer to the previous write must not count for this one.
    tcflush(fd, TCIFLUSH);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return SerialWrite::Stalled;
        return SerialWrite::Failed;
    }
    return SerialWrite::Sent;
}

int readSerial(int fd, std::span<std::uint8_t> buffer, int totalMs, int intervalMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
    std::size_t got = 0;
    while (got < buffer.size()) {
        const int left = millisecondsUntil(end);
        const int wait = got == 0 ? left : std::min(left, intervalMs);
        if (wait <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            break;  // a time-out: what came is the answer
        const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return -1;  // hung up (end of file) or failed
    }
    return static_cast<int>(got);
}

}  // namespace tamovox
