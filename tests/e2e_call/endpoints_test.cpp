// The sound server's devices as the client lists and describes them: a private daemon whose
// sources and sinks carry the descriptions and icons the test gives them, then lose one.
#include "call_fixture.h"

#include "client/audio/input_devices.h"
#include "client/platform/audio_endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tamovox::e2e {
namespace {

std::string properties(const std::string& description, const std::string& icon)
{
    return "'device.description=\"" + description + "\" device.icon_name=" + icon + "'";
}

struct Seen {
    std::string device, description, icon;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) { return out << s.device << " | " << s.description << " | " << s.icon; }

Seen seen(const AudioEndpoint& e) { return {e.device, e.description, e.iconName}; }

std::vector<Seen> listed()
{
    std::vector<AudioEndpoint> endpoints;
    EXPECT_TRUE(listCaptureEndpoints(endpoints));
    std::vector<Seen> out;
    for (const AudioEndpoint& e : endpoints)
        out.push_back(seen(e));
    return out;
}

TEST(PulseEndpoints, NamesAndIconsComeFromTheSoundServer)
{
    if (std::string why = CallNetwork::missingPrerequisite(); !why.empty())
        GTEST_SKIP() << why;
    CallNetwork net;
    // The two microphones are plugged in afterwards: sources over the monitors of two sinks, the
    // one way to add a source that both sound servers know.
    ASSERT_TRUE(net.startPulse({"speaker", "--mouth", "mouth=440", "--mouth", "headsetTone=880", "--mouth", "quiet=0"}))
        << net.why();
    const int desk = net.loadModule({"module-null-sink", "sink_name=desk", "sink_properties=" + properties("Haut-parleurs du bureau", "audio-speakers")});
    const int headset = net.loadModule({"module-remap-source", "source_name=headset", "master=headsetTone.monitor",
                                        "source_properties=" + properties("Casque USB", "audio-headset-usb")});
    // Without an icon name of its own: PulseAudio gives it one, PipeWire none, and the client its default.
    const int builtin = net.loadModule({"module-remap-source", "source_name=builtin", "master=quiet.monitor",
                                        "source_properties='device.description=\"Micro intégré\"'"});
    ASSERT_GE(desk, 0);
    ASSERT_GE(headset, 0);
    ASSERT_GE(builtin, 0);
    setenv("PULSE_SERVER", net.pulseServer().c_str(), 1);
    setenv("PULSE_SINK", "desk", 1);
    unsetenv("PULSE_SOURCE");

    // Microphones only, in the server's order: the monitors of the three sinks are left out.
    const Seen headsetSeen{"headset", "Casque USB", "audio-headset-usb"};
    const Seen builtinSeen{"builtin", "Micro intégré", "audio-input-microphone"};
    EXPECT_EQ(listed(), (std::vector<Seen>{headsetSeen, builtinSeen}));

    AudioEndpoint e;
    ASSERT_EQ(describeRenderEndpoint(nullptr, e), EndpointLookup::Found);
    EXPECT_EQ(seen(e), (Seen{"desk", "Haut-parleurs du bureau", "audio-speakers"})) << "the sink PULSE_SINK names";
    ASSERT_EQ(describeCaptureEndpoint(nullptr, e), EndpointLookup::Found);
    EXPECT_STREQ(e.device, "mouth.monitor") << "the server's default source";
    setenv("PULSE_SOURCE", "headset", 1);
    ASSERT_EQ(describeCaptureEndpoint(nullptr, e), EndpointLookup::Found);
    EXPECT_EQ(seen(e), headsetSeen) << "the source PULSE_SOURCE names";
    unsetenv("PULSE_SOURCE");
    EXPECT_EQ(describeCaptureEndpoint("builtin", e), EndpointLookup::Found);
    EXPECT_EQ(describeCaptureEndpoint("no-such-source", e), EndpointLookup::Missing);

    // The input device window's table, from the same list.
    ASSERT_EQ(refreshInputDeviceTable(), 2);
    const auto& table = shared().audio.inputDevices;
    EXPECT_STREQ(table[0].endpointName, "Casque USB");
    EXPECT_STREQ(table[1].deviceName, "builtin");
    EXPECT_EQ(table[2].device, -1);

    // The headset is unplugged, then the server goes away.
    ASSERT_TRUE(net.unloadModule(headset));
    EXPECT_EQ(describeCaptureEndpoint("headset", e), EndpointLookup::Missing);
    EXPECT_EQ(listed(), std::vector<Seen>{builtinSeen});
    net.stopPulse();
    EXPECT_EQ(describeCaptureEndpoint("builtin", e), EndpointLookup::NoServer);
    std::vector<AudioEndpoint> none;
    EXPECT_FALSE(listCaptureEndpoints(none));
    EXPECT_TRUE(none.empty());
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_SINK");
}

}  // namespace
}  // namespace tamovox::e2e
