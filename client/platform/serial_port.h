// A serial port for the push-to-talk poll: opened raw at 9600 baud 8N1, exclusive, and read with
// time-outs as a serial driver bounds a read (a whole-read limit and a limit between two bytes),
// waited out with poll so that nothing blocks for longer. One thread per open port.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tamovox {

enum class SerialOpenError {
    None,
    Missing,   // no such node (unplugged meanwhile)
    NoRights,  // the node exists but this user may not open it
    Busy,      // another program holds it exclusively
    Failed,    // not a terminal, or its line settings would not take
};

struct SerialOpen {
    int fd = -1;  // open when error is None
    SerialOpenError error = SerialOpenError::Failed;
    int systemError = 0;  // errno of the step that failed
};

[[nodiscard]] SerialOpen openSerialPort(const std::string& path);
void closeSerialPort(int fd);

enum class SerialWrite {
    Sent,
    Stalled,  // the driver's queue is full (flow control holds it): nothing lost, try again later
    Failed,   // the port is gone
};
// Drops whatever came in unasked, then writes bytes.
SerialWrite writeSerial(int fd, std::span<const std::uint8_t> bytes);

// Reads until buffer is full, totalMs have passed, or intervalMs pass after a byte without
// another one. The number of bytes read (0: none came), or -1 when the port fails or hangs up.
int readSerial(int fd, std::span<std::uint8_t> buffer, int totalMs, int intervalMs);

}  // namespace tamovox
