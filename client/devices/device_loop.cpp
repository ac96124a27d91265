/*
 * Runs the device loop as a Device object that reaches the port, clock and reports only through
 * the DeviceIo callbacks. run alternates searching and pausing; useAdapter opens a port and
 * reports failures; poll writes the probe and reads the echo; show filters icon updates. The
 * object keeps the last icon, the last failure line and whether no-rights was reported for one
 * runDeviceLoop call.
 */
#include "device_loop.h"

#include "client/core/shared_state.h"

#include <algorithm>

namespace tamovox {

namespace {

const char* failureText(SerialOpenError error)
{
    switch (error) {
    case SerialOpenError::Missing: return "a disparu";
    case SerialOpenError::NoRights: return "accès refusé (groupe dialout)";
    case SerialOpenError::Busy: return "occupé par un autre programme";
    default: return "n'est pas un port série utilisable";
    }
}

class Device {
public:
    explicit Device(const DeviceIo& io) : io_(io) {}

    void run()
    {
        while (io_.running()) {
            if (const auto path = io_.findAdapter())
                useAdapter(*path);
            // Pauses after a failed search and after a refused or closed port alike, so the search
            // never spins. The pause is skipped once stopped.
            if (io_.running())
                io_.sleep(kSearchPauseMs);
        }
    }

private:
    void useAdapter(const std::string& path)
    {
        const SerialOpen port = io_.open(path);
        if (port.error != SerialOpenError::None) {
            // Said once while it lasts, not every two seconds.
            const std::string line = "bouton USB " + path + " : " + failureText(port.error);
            // A successful open clears lastFailure_, so the same failure after a good session is
            // noted again.
            if (line != lastFailure_)
                io_.note(line);
            lastFailure_ = line;
            if (port.error == SerialOpenError::NoRights && !rightsReported_) {
                rightsReported_ = true;
                io_.noRights();
            }
            return;
        }
        lastFailure_.clear();
        io_.note("bouton USB ouvert : " + path);
        show(kUsbReleased);
        poll(port.fd);
        io_.close(port.fd);
        show(kUsbNoAdapter);
        io_.note("bouton USB fermé : " + path);
    }

    void poll(int fd)
    {
        while (io_.running()) {
            const SerialWrite written = io_.writeProbe(fd);
            if (written == SerialWrite::Failed)
                return;
            std::array<std::uint8_t, kAnswerBytes> answer{};
            // A write that is neither Sent nor Failed skips the read and yields -1. Icon and
            // push-to-talk then stay unchanged.
            const int n = written == SerialWrite::Sent ? io_.readAnswer(fd, answer) : -1;
            if (n >= 0) {
                // n is capped at the buffer size before forming the span.
                const bool held = isProbeEcho(std::span<const std::uint8_t>(answer.data(), static_cast<std::size_t>(std::min(n, kAnswerBytes))));
                show(held ? kUsbPressed : kUsbReleased);
                io_.setPushToTalk(held ? kPttPressed : kPttReleased);
                if (held)
                    io_.resetIdle();
            }
            io_.sleep(kPollPauseMs);
        }
    }

    void show(int state)
    {
        if (state == icon_)
            return;
        icon_ = state;
        io_.showIcon(state);
    }

    const DeviceIo& io_;
    // Starts at the no-adapter state that start-up has shown, so the first show(kUsbReleased) is
    // reported.
    int icon_ = kUsbNoAdapter;
    bool rightsReported_ = false;
    std::string lastFailure_;
};

}  // namespace

bool isProbeEcho(std::span<const std::uint8_t> answer)
{
    return answer.size() >= kProbe.size() && std::equal(kProbe.begin(), kProbe.end(), answer.begin());
}

void runDeviceLoop(const DeviceIo& io)
{
    Device(io).run();
}

}  // namespace tamovox
