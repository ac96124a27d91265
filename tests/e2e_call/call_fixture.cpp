/*
 * Builds a private end-to-end call setup inside one temporary folder: a sound daemon started
 * through a script, the reference voice server, a virtual display and client processes, plus
 * helpers that drive windows with xdotool, steer the daemon with pactl and measure recorded sound.
 * CallNetwork keeps every child and process group it starts and ends them in its destructor, then
 * deletes the folder unless TAMOVOX_KEEP_TEST_DIR is set. Start methods return false and leave a
 * reason in why_ for the test to print. The free functions record interleaved stereo 16-bit
 * samples and analyse them for level, pitch, breaks in a tone and the power at one frequency, or
 * write them out as raw or WAV files.
 */
#include "call_fixture.h"

#include "tests/audio/tone.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tamovox::e2e {

namespace {

bool executable(const char* path) { return access(path, X_OK) == 0; }

bool onPath(const char* program)
{
    // The shell's own lookup decides; its output is discarded and only an exit status of 0 counts
    // as found.
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace

CallNetwork::CallNetwork()
{
    char templ[] = "/tmp/tamovox-call-XXXXXX";
    // mkdtemp fills in the Xs in place; on failure dir_ stays empty, which startPulse reports and
    // the destructor takes as nothing to delete.
    dir_ = mkdtemp(templ) ? templ : "";
}

CallNetwork::~CallNetwork()
{
    for (Child& c : clients_) {
        // WNOHANG makes this a check, not a wait: 0 means the child is still running.
        if (waitpid(c.pid, nullptr, WNOHANG) == 0)  // still running, and not reaped by the test
            stop(c);
        else
            testing::killGroup(c.pid);  // ended: only its listing with the watchdog is left
    }
    // Clients end before the voice server, display and sound daemon they connect to.
    stopVoiceServer();
    display_.stop();
    stopPulse();
    // Every group the script ran in is listed here, the stop run's too, so a daemon the stop left
    // behind still ends.
    for (pid_t group : pulseGroups_)
        testing::killGroup(group);
    if (!dir_.empty() && !std::getenv("TAMOVOX_KEEP_TEST_DIR"))
        std::filesystem::remove_all(dir_);
}

std::string CallNetwork::missingPrerequisite()
{
    // The first missing prerequisite is returned as the reason to skip; an empty string means
    // everything is present.
    if (!executable(TAMOVOX_BIN))
        return "the client is not built";
    if (std::string(VOICE_SERVER_BIN).empty() || !executable(VOICE_SERVER_BIN))
        return "the reference voice server is not built";
    std::vector<const char*> programs = {"pactl", "Xvfb", "xdotool", "import"};
    // PipeWire needs its own three daemons and sox; any other choice needs only pulseaudio.
    if (soundDaemon() == "pipewire")
        programs.insert(programs.end(), {"pipewire", "pipewire-pulse", "wireplumber", "sox"});
    else
        programs.push_back("pulseaudio");
    for (const char* program : programs)
        if (!onPath(program))
            return std::string(program) + " is not installed (tools/deps.sh)";
    return {};
}

std::string CallNetwork::soundDaemon()
{
    const char* daemon = std::getenv("TAMOVOX_SOUND_DAEMON");
    // An unset or empty variable falls back to pulseaudio.
    return daemon && *daemon ? daemon : "pulseaudio";
}

int CallNetwork::run(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    return testing::runProgram(argv, testing::withEnv(env), dir_ + "/commands.log");
}

int CallNetwork::pulseScript(const std::string& command, const std::vector<std::string>& args)
{
    // The script takes the command, then the daemon's folder, then the caller's extra arguments.
    std::vector<std::string> argv = {PULSE_SCRIPT, command, dir_ + "/pulse"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The daemon stays in the script's process group when the script ends: that group is ours to end.
    pid_t group = -1;
    const int code = testing::runProgram(argv, {}, dir_ + "/pulse-script.log", 60000, &group);
    if (group > 0)
        pulseGroups_.push_back(group);
    return code;
}

bool CallNetwork::startPulse(const std::vector<std::string>& args)
{
    if (address_.text().empty() || dir_.empty()) {
        why_ = "no loopback address or test folder could be had";
        return false;
    }
    // Set before the script runs, so a start that fails halfway still gets a stop from stopPulse
    // and the destructor.
    pulseStarted_ = true;
    if (pulseScript("start", args) != 0) {
        why_ = "the private sound daemon did not come up:\n" + readFile(dir_ + "/pulse-script.log");
        return false;
    }
    return true;
}

bool CallNetwork::restartPulse()
{
    if (pulseScript("restart", {}) != 0) {
        why_ = "the private sound daemon did not come back:\n" + readFile(dir_ + "/pulse-script.log");
        return false;
    }
    return true;
}

void CallNetwork::stopPulse()
{
    if (pulseStarted_)
        pulseScript("stop", {});
    pulseStarted_ = false;
}

bool CallNetwork::startVoiceServer(Admission admission)
{
    const std::string log = dir_ + "/voice-server.log";
    // The size is passed to waitForOutput as the offset to search from, so a restart is not
    // satisfied by the previous run's line.
    const std::size_t before = readFile(log).size();  // it appends when restarted
    // Login admission maps to "login"; the other value maps to "open".
    voiceServer_ = testing::spawnProgram({VOICE_SERVER_BIN, "--bind", address(), "--control-socket", voiceControlPath(),
                                          "--login-socket", voiceLoginPath(), "--stats-interval", "0", "--state",
                                          dir_ + "/voice-state", "--admission",
                                          admission == Admission::Login ? "login" : "open"},
                                         testing::withEnv({}, dir_), log);
    // It says so once every port is bound and the operator socket is made.
    if (!testing::waitForOutput(voiceServer_, "listening on", 30000, before) || !alive(voiceServer_)) {
        // The alive check catches a server that wrote the line and then exited.
        why_ = "the voice server on " + address() + " did not come up:\n" + readFile(log);
        return false;
    }
    return true;
}

void CallNetwork::stopVoiceServer()
{
    stop(voiceServer_);
    // Removing the socket files leaves nothing at these paths for the next start.
    unlink(voiceControlPath().c_str());
    unlink(voiceLoginPath().c_str());
}

int CallNetwork::killVoiceServer(int signal)
{
    // With no server started this returns -1 without signalling anything; otherwise it waits up to
    // 30 s for the exit.
    if (voiceServer_.pid <= 0)
        return -1;
    kill(voiceServer_.pid, signal);
    return waitExit(voiceServer_, 30000);
}

bool CallNetwork::startDisplay()
{
    if (!display_.start(displayLog())) {
        why_ = display_.why();
        return false;
    }
    run({"xset", "r", "off"}, {display_.env()});  // a held key is one press, as on a desk
    return true;
}

std::vector<std::string> CallNetwork::clientEnvironment(const ClientSpec& spec) const
{
    const std::string home = dir_ + "/" + spec.name;
    // Each client gets its own home named after spec.name; mkdir's result is ignored, so a second
    // client with the same name reuses the folder.
    mkdir(home.c_str(), 0700);
    return {
        "QT_QPA_PLATFORM=xcb",
        display_.env(),
        "TAMOVOX_UNATTENDED=1",
        "TAMOVOX_MACHINE_ID=" + spec.machineId,
        "XDG_RUNTIME_DIR=" + home,
        "HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/.config",
        "PULSE_SERVER=" + pulseServer(),
        "PULSE_SOURCE=" + spec.source,
        "PULSE_SINK=" + spec.sink,
        "TAMOVOX_SYSFS=/nonexistent",  // never a real serial adapter
        "TAMOVOX_DEV=/nonexistent",
    };
}

Child CallNetwork::startClient(const ClientSpec& spec)
{
    std::vector<std::string> env = clientEnvironment(spec);
    // Unlike startConfiguredClient, this adds the voice server address and a web address on port
    // 9; spec.env entries are appended after these.
    env.insert(env.end(), {"TAMOVOX_VOICE_SERVER=" + address(),
                           "TAMOVOX_WEB_URL=https://" + address() + ":9"});  // no web server: its fetches fail at once
    env.insert(env.end(), spec.env.begin(), spec.env.end());
    Child c = testing::spawnProgram({TAMOVOX_BIN}, testing::withEnv(env, SKIN_DIR), dir_ + "/" + spec.name + ".log");
    // Listed so the destructor stops it.
    clients_.push_back(c);
    return c;
}

Child CallNetwork::startConfiguredClient(const ClientSpec& spec, const std::vector<std::string>& command)
{
    std::vector<std::string> env = clientEnvironment(spec);
    env.insert(env.end(), spec.env.begin(), spec.env.end());
    Child c = testing::spawnProgram(command, testing::withEnv(env, dir_ + "/" + spec.name), dir_ + "/" + spec.name + ".log");
    clients_.push_back(c);
    return c;
}

unsigned long CallNetwork::windowOf(Child& client, const std::string& titleRegex)
{
    const std::string out = dir_ + "/window-" + std::to_string(client.pid);
    testing::runProgram(
        {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(client.pid), "--name", titleRegex},
        testing::withEnv({display_.env()}), out);
    // Only the first window id in xdotool's output is read; no match or no digits gives 0, which
    // callers take as no window.
    const unsigned long id = std::strtoul(readFile(out).c_str(), nullptr, 10);
    unlink(out.c_str());
    return id;
}

// The anchors match only this exact title.
unsigned long CallNetwork::mainWindowOf(Child& client) { return waitForWindowOf(client, "^TAMO-VOX$"); }

unsigned long CallNetwork::waitForWindowOf(Child& client, const std::string& titleRegex)
{
    unsigned long id = 0;
    // The assignment inside the check keeps the id found; a client that dies ends the wait early
    // with 0, as does the 30 s limit.
    waitUntil([&] { return !alive(client) || (id = windowOf(client, titleRegex)) != 0; }, 30000, 100);
    return id;
}

bool CallNetwork::click(unsigned long window, int x, int y)
{
    // --sync waits for the pointer to arrive before clicking, and the coordinates are relative to
    // the window.
    return run({"xdotool", "mousemove", "--sync", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
                "click", "1"},
               {display_.env()}) == 0;
}

int CallNetwork::loadModule(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"pactl", "load-module"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir_ + "/module-index";
    // Deleting the old file keeps an index from an earlier load from being read back.
    std::remove(out.c_str());
    if (testing::runProgram(argv, testing::withEnv({"PULSE_SERVER=" + pulseServer()}), out) != 0)
        return -1;
    char* end = nullptr;
    const std::string text = readFile(out);
    const long index = std::strtol(text.c_str(), &end, 10);
    // If strtol parsed no digits, end stays at the start and -1 is returned; output "23" gives 23.
    return end != text.c_str() ? static_cast<int>(index) : -1;
}

bool CallNetwork::unloadModule(int index)
{
    return run({"pactl", "unload-module", std::to_string(index)}, {"PULSE_SERVER=" + pulseServer()}) == 0;
}

bool CallNetwork::suspendSink(const std::string& sink, bool suspended)
{
    return run({"pactl", "suspend-sink", sink, suspended ? "1" : "0"}, {"PULSE_SERVER=" + pulseServer()}) == 0;
}

bool CallNetwork::keyDown(unsigned long window, const std::string& key)
{
    const std::string w = std::to_string(window);
    // Focusing with --sync first makes the key event land in that window, not in whichever had
    // focus.
    return run({"xdotool", "windowfocus", "--sync", w}, {display_.env()}) == 0 &&
           run({"xdotool", "keydown", key}, {display_.env()}) == 0;
}

bool CallNetwork::keyUp(unsigned long window, const std::string& key)
{
    const std::string w = std::to_string(window);
    return run({"xdotool", "windowfocus", "--sync", w}, {display_.env()}) == 0 &&
           run({"xdotool", "keyup", key}, {display_.env()}) == 0;
}

bool CallNetwork::pressKey(unsigned long window, const std::string& key)
{
    // xdotool key sends the press and the release together, unlike keyDown and keyUp.
    return run({"xdotool", "windowfocus", "--sync", std::to_string(window)}, {display_.env()}) == 0 &&
           run({"xdotool", "key", key}, {display_.env()}) == 0;
}

bool CallNetwork::moveWindow(unsigned long window, int x, int y)
{
    return run({"xdotool", "windowmove", "--sync", std::to_string(window), std::to_string(x), std::to_string(y)},
               {display_.env()}) == 0;
}

bool CallNetwork::captureWindow(unsigned long window, const std::string& pngPath)
{
    return run({"import", "-window", std::to_string(window), "png:" + pngPath}, {display_.env()}) == 0;
}

std::vector<pid_t> CallNetwork::serverPids() const
{
    std::vector<pid_t> pids;
    // A missing or unreadable pid file gives atoi 0, and no daemon pid is listed.
    if (const int daemon = std::atoi(readFile(dir_ + "/pulse/pid").c_str()); daemon > 0)
        pids.push_back(daemon);
    if (voiceServer_.pid > 0)
        pids.push_back(voiceServer_.pid);
    return pids;
}

bool CallNetwork::voiceServerCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {VOICE_SERVER_BIN, "ctl", "--socket", voiceControlPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv) == 0;
}

bool CallNetwork::waitForSound(const std::string& source, double minRms, int timeoutMs)
{
    // Each try records 200 ms at 8000 Hz and looks at the left channel only; a failed recording is
    // empty, its level 0, so it never counts as sound.
    return waitUntil([&] { return rms(record(pulseServer(), source, 8000, 200), 0) > minRms; }, timeoutMs, 1);
}

bool CallNetwork::waitForChimesPlayed(int timeoutMs)
{
    const std::string out = dir_ + "/sink-inputs";
    return waitUntil(
        [&] {
            std::remove(out.c_str());
            if (testing::runProgram({"pactl", "list", "sink-inputs"}, testing::withEnv({"PULSE_SERVER=" + pulseServer()}),
                                    out) != 0)
                return false;
            // Done once no sink input named "chime" is left playing; a failing pactl counts as not
            // yet.
            return readFile(out).find("media.name = \"chime\"") == std::string::npos;
        },
        timeoutMs, 100);
}

bool CallNetwork::waitForSilence(const std::string& source, double maxRms, int timeoutMs)
{
    return waitUntil(
        [&] {
            const std::vector<std::int16_t> v = record(pulseServer(), source, 8000, 200);
            // An empty recording never counts as silence, and both channels must be below the
            // limit.
            return !v.empty() && rms(v, 0) < maxRms && rms(v, 1) < maxRms;
        },
        timeoutMs, 1);
}

std::vector<std::int16_t> record(const std::string& server, const std::string& source, int rate, int ms)
{
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(rate), 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // rate / 50 frames of 4 bytes each: at 8000 Hz, 160 frames or 640 bytes.
    attr.fragsize = static_cast<std::uint32_t>(rate / 50 * 4);  // 20 ms
    int error = 0;
    pa_simple* s = pa_simple_new(server.c_str(), "e2e", PA_STREAM_RECORD, source.c_str(), "ear", &spec, nullptr, &attr, &error);
    if (!s)
        return {};
    // Two samples per frame: 8000 Hz for 200 ms gives 1600 frames, 3200 samples; the read blocks
    // until the buffer is full.
    std::vector<std::int16_t> v(static_cast<std::size_t>(rate) * ms / 1000 * 2);
    if (pa_simple_read(s, v.data(), v.size() * sizeof v[0], &error) < 0)
        v.clear();
    pa_simple_free(s);
    return v;
}

double rms(const std::vector<std::int16_t>& v, int channel)
{
    double sum = 0;
    std::size_t n = 0;
    // Samples are interleaved, so channel 0 or 1 picks left or right and the loop steps by two.
    for (std::size_t i = static_cast<std::size_t>(channel); i < v.size(); i += 2, ++n)
        sum += static_cast<double>(v[i]) * v[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

double crossingFrequency(const std::vector<std::int16_t>& v, int channel, int rate)
{
    // Periods between rising zero crossings; those far from the median (a gap, a click) are left
    // out, so the figure is the pitch a listener hears.
    std::vector<double> periods;
    double previous = -1;
    const long frames = static_cast<long>(v.size() / 2);
    for (long i = 1; i < frames; ++i) {
        const double a = v[static_cast<std::size_t>((i - 1) * 2 + channel)];
        const double b = v[static_cast<std::size_t>(i * 2 + channel)];
        if (a < 0 && b >= 0) {
            // Linear interpolation between the two samples: a = -100, b = 300 puts the crossing a
            // quarter of the way past i - 1.
            const double at = static_cast<double>(i - 1) + (-a) / (b - a);  // interpolated crossing
            if (previous >= 0)
                periods.push_back(at - previous);
            previous = at;
        }
    }
    // Two periods need at least three rising crossings; fewer gives 0.
    if (periods.size() < 2)
        return 0.0;
    std::vector<double> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0;
    int count = 0;
    for (double p : periods)
        if (p > 0.75 * median && p < 1.25 * median) {
            sum += p;
            ++count;
        }
    // Rate over the mean kept period: 8000 / 18.18 gives about 440 Hz.
    return count ? rate * count / sum : 0.0;
}

std::vector<long> toneBreakFrames(const std::vector<std::int16_t>& v, int channel, int rate, double hz)
{
    // The expected period in frames, 8000 / 440, about 18.18 at 440 Hz.
    const double period = rate / hz;
    const long apart = rate / 20;  // irregular periods within 50 ms of each other are one break
    std::vector<long> breaks;
    // lastIrregular starts far enough back that the first irregular period always records a break.
    long previous = -1, lastIrregular = -apart - 1;
    const long frames = static_cast<long>(v.size() / 2);
    // A recording of a monitor starts with the stream itself: under PipeWire with some milliseconds
    // of near-silence whose noise crosses zero at random. Breaks count from the tone's first swing.
    constexpr int kToneStartLevel = 1000;
    long first = 0;
    while (first < frames && std::abs(v[static_cast<std::size_t>(first * 2 + channel)]) < kToneStartLevel)
        ++first;
    for (long i = first + 1; i < frames; ++i) {
        if (v[static_cast<std::size_t>((i - 1) * 2 + channel)] < 0 && v[static_cast<std::size_t>(i * 2 + channel)] >= 0) {
            // The tolerance is 5% plus one frame: at 18.18 frames, crossings 17 to 20 frames apart
            // are regular and 16 or 21 are not.
            if (previous >= 0 && std::abs(static_cast<double>(i - previous) - period) > 0.05 * period + 1) {
                // Irregular periods within 400 frames of the last one (at 8000 Hz) belong to the
                // break already recorded.
                if (previous - lastIrregular > apart)  // a gap is one long period: it starts at previous
                    breaks.push_back(previous);
                lastIrregular = i;
            }
            previous = i;
        }
    }
    return breaks;
}

int toneBreaks(const std::vector<std::int16_t>& v, int channel, int rate, double hz)
{
    return static_cast<int>(toneBreakFrames(v, channel, rate, hz).size());
}

double tonePower(const std::vector<std::int16_t>& v, int channel, int rate, double hz)
{
    const double w = 2 * M_PI * hz / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    std::size_t n = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < v.size(); i += 2, ++n) {
        // The Goertzel recurrence at the target frequency, with samples scaled to the range -1 to
        // 1.
        const double s0 = v[i] / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude at hz divided by n squared, so longer recordings do not score higher;
    // no samples gives 0.
    return n ? (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / static_cast<double>(n * n) : 0.0;
}

void writeRaw(const std::string& path, const std::vector<std::int16_t>& v)
{
    // The samples are written as they lie in memory, with no header; a file that cannot be opened
    // is skipped silently.
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(v.data(), sizeof v[0], v.size(), f);
        std::fclose(f);
    }
}

bool writeStereoToneWav(const std::string& path, int rate, double seconds, double leftHz, double rightHz)
{
    // Frames are truncated: 8000 Hz for 1.5 s gives 12000 frames, 48000 data bytes.
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    const std::vector<std::int16_t> pcm = testing_audio::stereoTone(static_cast<int>(frames), rate, leftHz, rightHz);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // The helpers write each value's bytes in host order.
    auto u32 = [f](std::uint32_t x) { std::fwrite(&x, 4, 1, f); };
    auto u16 = [f](std::uint16_t x) { std::fwrite(&x, 2, 1, f); };
    const std::uint32_t dataBytes = frames * 4;
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts everything after this field: 36 header bytes plus the data.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    // A 16-byte fmt chunk: PCM format 1, two channels, the rate, rate * 4 bytes per second, 4-byte
    // frames, 16 bits per sample.
    u32(16);
    u16(1);
    u16(2);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    // fclose reports a failed final flush as false.
    return std::fclose(f) == 0;
}

}  // namespace tamovox::e2e
