/*
 * Runs a headless weston that loads the test input module, and talks to that module over a Unix
 * socket with one connection per command. start() writes the config, spawns the compositor with
 * its runtime folder and the module's socket path in its environment, and polls until the Wayland
 * socket exists and a "windows" command succeeds. command() sends one line and reads until an ok
 * or error line; the public queries and input calls each build such a line and parse its answer.
 */
#include "weston.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tamovox::testing {

namespace {

bool onPath(const char* program)
{
    // Runs through the shell so the builtin command -v searches PATH; any nonzero status,
    // including a shell that cannot start, counts as missing.
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

int connectTo(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The zero-initialised address supplies the terminating zero, so a path that would fill
    // sun_path is refused rather than cut.
    if (fd < 0 || path.size() >= sizeof a.sun_path) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string westonMissing()
{
    if (!onPath("weston"))
        return "weston is not installed (tools/deps.sh)";
    if (access(WESTON_INPUT_MODULE, R_OK) != 0)
        return "the test seat for weston is not built (libweston-10-dev, tools/deps.sh)";
    return {};
}

bool WestonDisplay::start(const std::string& folder, const std::string& keyboardLayout, int timeoutMs)
{
    folder_ = folder;
    socket_ = folder + "/wayland-0";
    input_ = folder + "/input";
    mkdir(folder.c_str(), 0700);
    // std::hex affects only this temporary stream, which closes and flushes the file at the end of
    // the statement, before weston is spawned.
    std::ofstream(folder + "/weston.ini") << "[core]\nidle-time=0\n"
                                          << "[keyboard]\nkeymap_layout=" << keyboardLayout << "\n"
                                          << "[shell]\npanel-position=none\nbackground-color=0x" << std::hex
                                          << kWestonBackground << "\n";
    // XDG_RUNTIME_DIR puts wayland-0 in folder, matching socket_; emptying WAYLAND_DISPLAY and
    // DISPLAY keeps the parent's display settings from reaching weston.
    server_ = spawnProgram({"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1280", "--height=1024",
                            "--socket=wayland-0", "--config=" + folder + "/weston.ini",
                            std::string("--modules=") + WESTON_INPUT_MODULE},
                           withEnv({"XDG_RUNTIME_DIR=" + folder, "TAMOVOX_WESTON_INPUT=" + input_, "WAYLAND_DISPLAY=",
                                    "DISPLAY="}),
                           folder + "/weston.log");
    // The predicate also returns true when weston has died, ending the wait early; the check after
    // it tells that case from success.
    const bool up = waitUntil(
        [&] {
            if (!alive(server_))
                return true;
            struct stat st{};
            return stat(socket_.c_str(), &st) == 0 && command("windows");
        },
        timeoutMs);
    if (!up || !alive(server_)) {
        why_ = "weston did not come up (log " + folder + "/weston.log):\n" + log();
        stop();
        return false;
    }
    return true;
}

void WestonDisplay::stop() { tamovox::testing::stop(server_); }

WestonDisplay::~WestonDisplay() { stop(); }

bool WestonDisplay::command(const std::string& line, std::vector<std::string>* answer)
{
    const int fd = connectTo(input_);
    if (fd < 0)
        return false;
    const std::string text = line + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    std::string received;
    char buffer[512];
    // Reads until the answer holds an ok or error line; a closed connection or a failed read ends
    // the loop as a failure.
    while (ok && received.find("ok\n") == std::string::npos && received.find("error\n") == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            ok = false;
        else
            received.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (!ok || received.find("error\n") != std::string::npos)
        return false;
    if (answer) {
        std::istringstream in(received);
        for (std::string l; std::getline(in, l);)
            if (l != "ok")
                answer->push_back(l);
    }
    return true;
}

std::vector<WestonDisplay::Window> WestonDisplay::windows()
{
    std::vector<std::string> lines;
    std::vector<Window> out;
    if (!command("windows", &lines))
        return out;
    for (const std::string& l : lines) {
        std::istringstream in(l);
        std::string word;
        Window w;
        // A line that does not parse as "window" followed by four numbers is skipped; the title is
        // the rest of the line after leading whitespace, spaces included.
        if (in >> word >> w.x >> w.y >> w.width >> w.height && word == "window") {
            std::getline(in >> std::ws, w.title);
            out.push_back(w);
        }
    }
    return out;
}

std::optional<WestonDisplay::Window> WestonDisplay::window(const std::string& title)
{
    for (const Window& w : windows())
        if (w.title == title)
            return w;
    return std::nullopt;
}

bool WestonDisplay::key(int code, bool down)
{
    return command("key " + std::to_string(code) + (down ? " down" : " up"));
}

bool WestonDisplay::pointer(int x, int y) { return command("move " + std::to_string(x) + " " + std::to_string(y)); }

bool WestonDisplay::button(bool down) { return command(down ? "button down" : "button up"); }

bool WestonDisplay::pointerGrabbed()
{
    std::vector<std::string> lines;
    return command("grab", &lines) && !lines.empty() && lines[0] == "grab 1";
}

std::optional<std::uint32_t> WestonDisplay::pixel(int x, int y)
{
    std::vector<std::string> lines;
    unsigned value = 0;
    // A failed command, no answer line or no hex value after "pixel" each give nullopt; a point
    // outside the output makes the module answer error, so it gives nullopt too.
    if (!command("pixel " + std::to_string(x) + " " + std::to_string(y), &lines) || lines.empty() ||
        std::sscanf(lines[0].c_str(), "pixel %x", &value) != 1)
        return std::nullopt;
    return value;
}

}  // namespace tamovox::testing
