// The device thread's rules, free of the serial port and the clock: the thread hands in the real
// port, sleeps and reports; tests hand in a script and a clock of their own.
//
// Rules:
// - While the run flag holds: find an adapter. None: pause 2 s (a stop cuts the pause short, so
//   the thread wakes once per search and not to look at the flag), and search again.
// - A port that cannot be opened or configured (held by another program, no rights, not a
//   serial port) pauses 2 s like a missing adapter, so that the search never spins. The first
//   port refused for lack of rights is reported once per run (the user has to join a group).
// - Open: icon 2. Poll until stopped or a write fails: drop stale input, write the 8-byte probe,
//   read up to 32 bytes (370 ms at most, 50 ms past the last byte). At least 8 bytes beginning
//   with the probe: icon 3, device push-to-talk pressed, idle countdown reset. Anything else,
//   silence included: icon 2, released. A failed read or a stalled write is no answer and
//   changes nothing. 200 ms between two polls.
// - A failed write (the adapter unplugged) or a stop closes the port and shows icon 1. The device
//   push-to-talk keeps its last value until an adapter is polled again.
// - The icon is reported only when its state changes; start-up has shown state 1.
#pragma once

#include "client/platform/serial_port.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tamovox {

inline constexpr std::array<std::uint8_t, 8> kProbe = {'P', 'X', 'X', 'X', 'X', 'X', 'X', 'X'};
inline constexpr int kAnswerBytes = 32;
inline constexpr int kReadIntervalMs = 50;
inline constexpr int kReadTotalMs = 10 * kAnswerBytes + 50;  // 10 ms a byte asked for, plus 50
inline constexpr int kPollPauseMs = 200;
inline constexpr int kSearchPauseMs = 2000;

// USB status icon states.
inline constexpr int kUsbNoAdapter = 1;
inline constexpr int kUsbReleased = 2;
inline constexpr int kUsbPressed = 3;

// The button is held when the adapter sends the probe back: 8 bytes or more, the first 8 equal to it.
bool isProbeEcho(std::span<const std::uint8_t> answer);

struct DeviceIo {
    std::function<bool()> running;                                     // the run flag
    std::function<std::optional<std::string>()> findAdapter;           // device node of the first adapter
    std::function<SerialOpen(const std::string& path)> open;
    std::function<SerialWrite(int fd)> writeProbe;
    std::function<int(int fd, std::span<std::uint8_t> answer)> readAnswer;  // bytes, or -1
    std::function<void(int fd)> close;
    std::function<void(int ms)> sleep;                                  // returns early once running() is false
    std::function<void(int state)> showIcon;                           // kUsbNoAdapter .. kUsbPressed
    std::function<void(int state)> setPushToTalk;                      // kPttPressed or kPttReleased
    std::function<void()> resetIdle;
    std::function<void()> noRights;                                    // once per run
    std::function<void(const std::string& line)> note;                 // a diagnostic line, not repeated
};

// Returns once running() turns false.
void runDeviceLoop(const DeviceIo& io);

}  // namespace tamovox
