// A headless weston of the test's own: its runtime folder, its socket, a desktop shell with a plain
// background, and a seat of keyboard and pointer that the test drives (weston_input.c, loaded
// into it). Up once its socket exists and the seat answers.
#pragma once

#include "processes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamovox::testing {

// The desktop's colour where no window is.
inline constexpr std::uint32_t kWestonBackground = 0xff00c000;

// Empty when a headless weston with the test seat can run here, else why not.
std::string westonMissing();

class WestonDisplay {
public:
    WestonDisplay() = default;
    ~WestonDisplay();
    WestonDisplay(const WestonDisplay&) = delete;
    WestonDisplay& operator=(const WestonDisplay&) = delete;

    // Starts it in folder (made, and its own) with the keyboard layout given (an XKB layout name)
    // and waits until it is up; on failure why() says what did not come up.
    bool start(const std::string& folder, const std::string& keyboardLayout = "us", int timeoutMs = 30000);
    void stop();

    std::string env() const { return "WAYLAND_DISPLAY=" + socket_; }  // an absolute path
    const std::string& why() const { return why_; }
    std::string log() const { return readFile(folder_ + "/weston.log"); }

    struct Window {
        int x = 0, y = 0, width = 0, height = 0;
        std::string title;
    };
    // The toplevel windows shown, topmost first.
    std::vector<Window> windows();
    std::optional<Window> window(const std::string& title);
    // Input as the compositor's own seat delivers it: an evdev key code, the pointer to output
    // coordinates, the left button.
    bool key(int code, bool down);
    bool pointer(int x, int y);
    bool button(bool down);
    // Whether the compositor holds the pointer for itself: a window moving at its client's request.
    bool pointerGrabbed();
    // The output's pixel as last painted, 0xAARRGGBB.
    std::optional<std::uint32_t> pixel(int x, int y);

private:
    bool command(const std::string& line, std::vector<std::string>* answer = nullptr);

    Child server_;
    std::string folder_, socket_, input_, why_;
};

}  // namespace tamovox::testing
