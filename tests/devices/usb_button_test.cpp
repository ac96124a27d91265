// The real client with a fake push-to-talk adapter: the button keys the microphone and the voice
// reaches the real voice server (a listener on the channel hears it relayed); releasing stops it;
// unplugging while held keeps transmitting until an adapter is polled again. Sound comes from a
// private sound daemon's sine source.
#include "tests/platform/fake_devices.h"

#include "protocol/channels.h"
#include "protocol/datagrams.h"
#include "tests/server_voice/voice_server_process.h"
#include "tests/support/client_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace tamovox {
namespace {

using namespace tamovox::testing;
using Clock = std::chrono::steady_clock;

constexpr int kArrivalMs = 30000;  // only a fault takes this long

bool onPath(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A folder and a private sound daemon in it, gone with the test.
class SoundDaemon {
public:
    SoundDaemon()
    {
        char name[] = "/tmp/tamovox-usb-button-XXXXXX";
        dir_ = mkdtemp(name) ? name : "";
        if (!dir_.empty())
            started_ = script("start", {"speaker", "--mouth", "mouth=440"}) == 0;
    }
    ~SoundDaemon()
    {
        if (started_)
            script("stop", {});
        for (pid_t group : groups_)
            killGroup(group);
        if (!dir_.empty() && !std::getenv("TAMOVOX_KEEP_TEST_DIR"))
            std::filesystem::remove_all(dir_);
    }
    bool started() const { return started_; }
    const std::string& dir() const { return dir_; }
    std::string server() const { return "unix:" + dir_ + "/pulse/native"; }
    std::string log() const { return readFile(dir_ + "/pulse-script.log"); }

private:
    int script(const std::string& command, std::vector<std::string> args)
    {
        args.insert(args.begin(), {PULSE_SCRIPT, command, dir_ + "/pulse"});
        pid_t group = -1;  // the daemon stays in the script's group: ours to end
        const int code = runProgram(args, {}, dir_ + "/pulse-script.log", 60000, &group);
        if (group > 0)
            groups_.push_back(group);
        return code;
    }
    std::string dir_;
    bool started_ = false;
    std::vector<pid_t> groups_;
};

// A member of channel 0 that keeps announcing itself, so the server relays the channel's voice to it.
class Listener {
public:
    explicit Listener(const std::string& server) : server_(server), fd_(udpSocket(server))
    {
        thread_ = std::thread([this] {
            std::uint8_t d[kPresenceBufferBytes];
            const std::size_t n = buildPresence(d, PresenceVariant::V, 777, "", "0.7.9");
            while (!stop_) {
                sendTo(fd_, server_, kFirstChannelPort, d, n);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
    }
    ~Listener()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool hears() { return !receiveType(fd_, kTypeVoice, kArrivalMs).empty(); }
    // Until a whole second passes without voice.
    bool hearsSilence()
    {
        return waitUntil([this] { return receiveType(fd_, kTypeVoice, 1000).empty(); }, kArrivalMs, 0);
    }
    // Voice arrives without a gap of a second until the deadline.
    bool hearsUntil(Clock::time_point end)
    {
        while (Clock::now() < end)
            if (receiveType(fd_, kTypeVoice, 1000).empty())
                return false;
        return true;
    }

private:
    std::string server_;
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(UsbButton, KeysTheMicrophoneAndSurvivesUnplugging)
{
    for (const char* program : {"pulseaudio", "pactl"})
        if (!onPath(program))
            GTEST_SKIP() << program << " is not installed (tools/deps.sh)";
    SoundDaemon sound;
    ASSERT_TRUE(sound.started()) << sound.log();
    LoopbackAddress address;
    ASSERT_FALSE(address.text().empty()) << "no loopback address could be had";
    VoiceServerProcess server(address.text());
    ASSERT_TRUE(server.running()) << server.why();

    FakeDeviceTree tree;
    ASSERT_TRUE(tree.ok());
    tree.addVirtualTty("tty0");
    auto button = std::make_unique<FakeButton>();
    ASSERT_TRUE(button->ok());
    tree.addUsbTty("ttyUSB0", "10c4", "ea60", button->slavePath());

    Listener listener(address.text());
    ClientProcess client(TAMOVOX_CLIENT_BINARY, TAMOVOX_SKIN_DIR,
                         {"QT_QPA_PLATFORM=offscreen", "TAMOVOX_UNATTENDED=1", "TAMOVOX_MACHINE_ID=1000000000000013",
                          "XDG_RUNTIME_DIR=" + sound.dir(), "HOME=" + sound.dir(), "PULSE_SERVER=" + sound.server(),
                          "PULSE_SOURCE=mouth.monitor", "PULSE_SINK=speaker",
                          "TAMOVOX_WEB_URL=https://127.0.0.1:9",  // no web server: its fetches fail at once
                          "TAMOVOX_VOICE_SERVER=" + address.text(), "TAMOVOX_SYSFS=" + tree.sysfsRoot(),
                          "TAMOVOX_DEV=" + tree.deviceRoot()},
                         sound.dir() + "/client.log");
    const std::string opened = "bouton USB ouvert : " + tree.deviceRoot() + "/ttyUSB0";
    ASSERT_TRUE(client.waitFor(opened)) << client.log();
    EXPECT_TRUE(listener.hearsSilence()) << "released: nothing sent";

    button->hold();
    EXPECT_TRUE(listener.hears()) << "held: the voice reaches the server\n" << client.log();
    button->release();
    EXPECT_TRUE(listener.hearsSilence()) << "released: the voice stops";

    // Unplugged while held: still transmitting past the 2 s search pause.
    button->hold();
    ASSERT_TRUE(listener.hears());
    tree.remove("ttyUSB0");
    button.reset();
    ASSERT_TRUE(client.waitFor("bouton USB fermé")) << client.log();
    EXPECT_TRUE(listener.hearsUntil(Clock::now() + std::chrono::milliseconds(3000))) << "push-to-talk let go";

    // Plugged again, released: transmitting until it is polled, silent once it is.
    button = std::make_unique<FakeButton>();
    ASSERT_TRUE(button->ok());
    tree.addUsbTty("ttyUSB0", "10c4", "ea60", button->slavePath());
    EXPECT_TRUE(waitUntil([&] { return occurrences(client.log(), opened) == 2; }, kArrivalMs)) << client.log();
    EXPECT_TRUE(listener.hearsSilence()) << "polled again: released";
    EXPECT_TRUE(client.running()) << client.log();
}

}  // namespace
}  // namespace tamovox
