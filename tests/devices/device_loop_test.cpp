// The device thread's rules over a scripted adapter and a clock of the test's own: what it reports
// and when, as the adapter comes, answers, fails and goes.
#include "client/devices/device_loop.h"

#include "client/core/shared_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tamovox {
namespace {

enum class Answer { Silence, Echo, ReadFails };

// The adapter as it is at one moment.
struct World {
    bool plugged = false;
    SerialOpenError open = SerialOpenError::None;
    Answer answer = Answer::Silence;
    bool writeStalls = false;
};

struct Case {
    const char* what;
    World (*world)(int ms);
    int stopAtMs;              // the run flag falls once the clock reaches it
    const char* trace;         // what was reported, and when
    int idleResets;
    int endMs;                 // the clock when the loop returned
};

// Runs the loop over the case's world; the trace lists finds, opens, closes, icon states,
// push-to-talk changes, notes and the rights report, each with the clock.
std::string run(const Case& c, int& idleResets, int& endMs)
{
    int now = 0;
    int finds = 0;
    int ptt = kPttReleased;
    std::vector<std::string> trace;
    auto at = [&](const std::string& what) { trace.push_back(std::to_string(now) + " " + what); };
    DeviceIo io;
    io.running = [&] { return now < c.stopAtMs && finds < 100; };  // a search that spins ends here
    io.findAdapter = [&]() -> std::optional<std::string> {
        ++finds;
        at("find");
        if (!c.world(now).plugged)
            return std::nullopt;
        return "/dev/ttyUSB0";
    };
    io.open = [&](const std::string&) {
        at("open");
        const SerialOpenError error = c.world(now).open;
        return SerialOpen{error == SerialOpenError::None ? 7 : -1, error, 0};
    };
    io.writeProbe = [&](int fd) {
        EXPECT_EQ(fd, 7);
        const World w = c.world(now);
        return !w.plugged ? SerialWrite::Failed : w.writeStalls ? SerialWrite::Stalled : SerialWrite::Sent;
    };
    io.readAnswer = [&](int, std::span<std::uint8_t> answer) {
        switch (c.world(now).answer) {
        case Answer::Echo:
            std::copy(kProbe.begin(), kProbe.end(), answer.begin());
            now += kReadIntervalMs;  // the read ends 50 ms after the last byte
            return 8;
        case Answer::Silence: now += kReadTotalMs; return 0;
        case Answer::ReadFails: return -1;
        }
        return -1;
    };
    io.close = [&](int) { at("close"); };
    io.sleep = [&](int ms) { now = std::min(now + ms, std::max(now, c.stopAtMs)); };  // a stop wakes it
    io.showIcon = [&](int state) { at("icon " + std::to_string(state)); };
    io.setPushToTalk = [&](int state) {
        if (state != ptt)
            at("ptt " + std::to_string(state));
        ptt = state;
    };
    io.resetIdle = [&] { ++idleResets; };
    io.noRights = [&] { at("no-rights"); };
    io.note = [&](const std::string&) { at("note"); };
    runDeviceLoop(io);
    endMs = now;
    std::string text;
    for (const std::string& line : trace)
        text += (text.empty() ? "" : "; ") + line;
    return text;
}

TEST(DeviceLoop, ReportsAndPausesAsTheAdapterComesAndGoes)
{
    const Case cases[] = {
        {"nothing plugged: a search every 2 s", [](int) { return World{}; }, 4500,
         "0 find; 2000 find; 4000 find", 0, 4500},
        {"a port held by another program pauses like a missing adapter, said once",
         [](int) { return World{true, SerialOpenError::Busy}; }, 4500,
         "0 find; 0 open; 0 note; 2000 find; 2000 open; 4000 find; 4000 open", 0, 4500},
        {"a port without rights: the user is told once, and the search pauses",
         [](int) { return World{true, SerialOpenError::NoRights}; }, 4500,
         "0 find; 0 open; 0 note; 0 no-rights; 2000 find; 2000 open; 4000 find; 4000 open", 0, 4500},
        {"held, unplugged while held, back released: pressed until polled again",
         [](int ms) {
             if (ms < 1000)
                 return World{true, SerialOpenError::None, Answer::Echo};
             return ms < 4000 ? World{} : World{true, SerialOpenError::None, Answer::Silence};
         },
         5500,
         "0 find; 0 open; 0 note; 0 icon 2; 50 icon 3; 50 ptt 2; 1000 close; 1000 icon 1; 1000 note; 3000 find; "
         "5000 find; 5000 open; 5000 note; 5000 icon 2; 5370 ptt 1; 5500 close; 5500 icon 1; 5500 note",
         4, 5500},
        {"a failed read or a stalled write is no answer and changes nothing",
         [](int ms) {
             World w{true, SerialOpenError::None, Answer::Echo};
             if (ms >= 500 && ms < 1200)
                 w.answer = Answer::ReadFails;
             if (ms >= 1200 && ms < 1700)
                 w.writeStalls = true;
             if (ms >= 1700)
                 w.answer = Answer::Silence;
             return w;
         },
         2300,
         "0 find; 0 open; 0 note; 0 icon 2; 50 icon 3; 50 ptt 2; 2070 icon 2; 2070 ptt 1; 2640 close; 2640 icon 1; "
         "2640 note",
         2, 2640},
        {"a stop ends the pause at once", [](int) { return World{}; }, 150, "0 find", 0, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int idleResets = 0;
        int endMs = 0;
        EXPECT_EQ(run(c, idleResets, endMs), c.trace);
        EXPECT_EQ(idleResets, c.idleResets) << "one reset per poll that found the button held";
        EXPECT_EQ(endMs, c.endMs);
    }
}

}  // namespace
}  // namespace tamovox
