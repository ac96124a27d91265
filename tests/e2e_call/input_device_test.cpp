// The microphone chosen in the input device window, as the far end hears it: two real clients
// in a call, A with two extra microphones (each with a tone of its own pitch), chosen by clicks
// on A's params and input device windows. The next press sends the chosen one's tone; once that
// microphone is unplugged, the press after sends the default one's, and A says so.
#include "call_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tamovox::e2e {
namespace {

constexpr int kRate = 8000;
constexpr double kSilenceRms = 100;
constexpr double kToneRms = 2000;
constexpr int kArrivalMs = 30000;
constexpr double kDefaultHz = 440;  // A's PULSE_SOURCE
constexpr double kChosenHz = 880;
constexpr double kOtherHz = 330;
// Where the clicks go, in each window's own coordinates.
constexpr int kParamsKnobX = 50, kParamsKnobY = 245;
constexpr int kInputDeviceAreaX = 10, kInputDeviceAreaY = 10;
constexpr int kButtonX = 30, kButtonY0 = 22, kButtonStep = 30;

class InputDevice : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (net && HasFailure())
            for (const Child* c : {&a, &b})
                std::fprintf(stderr, "---- %s\n%s\n", c->log.c_str(), readFile(c->log).c_str());
    }

    // Holds space on A until B hears it: the pitch B heard.
    double pitchHeardFromA()
    {
        EXPECT_TRUE(net->keyDown(windowA, "space"));
        EXPECT_TRUE(net->waitForSound("earB.monitor", kToneRms, kArrivalMs)) << "nothing reached B";
        const std::vector<std::int16_t> heard = record(net->pulseServer(), "earB.monitor", kRate, 1000);
        EXPECT_TRUE(net->keyUp(windowA, "space"));
        EXPECT_TRUE(net->waitForSilence("earB.monitor", kSilenceRms, kArrivalMs));
        const double hz = crossingFrequency(heard, 0, kRate);
        std::printf("B heard %.1f Hz at %.0f RMS\n", hz, rms(heard, 0));
        return hz;
    }

    // Opens A's params window from its knob, then the input device window from its top-left area,
    // and clicks the button of entry.
    void chooseOnA(int entry)
    {
        ASSERT_TRUE(net->click(windowA, kParamsKnobX, kParamsKnobY));
        unsigned long params = 0;
        ASSERT_TRUE(waitUntil([&] { return (params = net->windowOf(a, "^Tamo-Vox Params$")) != 0; }, kArrivalMs, 100));
        unsigned long input = 0;
        // The click may land while the window still grows: until the device window shows.
        ASSERT_TRUE(waitUntil(
            [&] {
                if ((input = net->windowOf(a, "^Tamo-Vox Input device$")) != 0)
                    return true;
                net->click(params, kInputDeviceAreaX, kInputDeviceAreaY);
                return (input = net->windowOf(a, "^Tamo-Vox Input device$")) != 0;
            },
            kArrivalMs, 500));
        ASSERT_TRUE(net->click(input, kButtonX, kButtonY0 + kButtonStep * entry));
        ASSERT_TRUE(waitUntil([&] { return net->windowOf(a, "^Tamo-Vox Input device$") == 0; }, kArrivalMs, 100))
            << "the window closes on the choice";
    }

    std::unique_ptr<CallNetwork> net;
    Child a, b;
    unsigned long windowA = 0, windowB = 0;
};

TEST_F(InputDevice, TheNextPressSendsTheChosenMicrophoneAndTheDefaultOnceItIsUnplugged)
{
    if (std::string why = CallNetwork::missingPrerequisite(); !why.empty())
        GTEST_SKIP() << why;
    net = std::make_unique<CallNetwork>();
    ASSERT_TRUE(net->startPulse({"earA", "earB", "--mouth", "mouthA=440", "--mouth", "mouthB=660", "--mouth",
                                 "toneOther=" + std::to_string(static_cast<int>(kOtherHz)), "--mouth",
                                 "toneChosen=" + std::to_string(static_cast<int>(kChosenHz))}))
        << net->why();
    // A's two extra microphones, sources over two tones' sinks, listed in this order (the monitors
    // of the sinks are not microphones).
    const auto microphone = [&](const char* name, const char* tone, const char* description) {
        return net->loadModule({"module-remap-source", std::string("source_name=") + name,
                                std::string("master=") + tone + ".monitor",
                                std::string("source_properties='device.description=\"") + description + "\"'"});
    };
    ASSERT_GE(microphone("micOther", "toneOther", "Micro du bureau"), 0);
    const int chosen = microphone("micChosen", "toneChosen", "Casque USB");
    ASSERT_GE(chosen, 0);
    ASSERT_TRUE(net->startVoiceServer()) << net->why();
    ASSERT_TRUE(net->startDisplay()) << net->why();
    a = net->startClient({"a", "1000000000000001", "mouthA.monitor", "earA"});
    b = net->startClient({"b", "1000000000000002", "mouthB.monitor", "earB"});
    windowA = net->mainWindowOf(a);
    windowB = net->mainWindowOf(b);
    ASSERT_NE(windowA, 0u) << readFile(a.log);
    ASSERT_NE(windowB, 0u) << readFile(b.log);
    ASSERT_TRUE(net->waitForChimesPlayed(kArrivalMs));
    ASSERT_TRUE(net->waitForSilence("earB.monitor", kSilenceRms, kArrivalMs));
    // Without a window manager every window opens at one place: B's must not cover A's.
    ASSERT_TRUE(net->moveWindow(windowB, 1000, 900));

    EXPECT_NEAR(pitchHeardFromA(), kDefaultHz, kDefaultHz * 0.02) << "before any choice: the default microphone";
    ASSERT_NO_FATAL_FAILURE(chooseOnA(1));
    EXPECT_NEAR(pitchHeardFromA(), kChosenHz, kChosenHz * 0.02) << "the next press: the chosen one";

    ASSERT_TRUE(net->unloadModule(chosen));  // the headset is unplugged
    EXPECT_NEAR(pitchHeardFromA(), kDefaultHz, kDefaultHz * 0.02) << "the default takes its place";
    EXPECT_TRUE(alive(a)) << "a vanished microphone does not end the client";
    EXPECT_NE(readFile(a.log).find("le micro micChosen a disparu"), std::string::npos);
}

}  // namespace
}  // namespace tamovox::e2e
