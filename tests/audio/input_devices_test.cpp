// The input device table and the microphone chosen in it: a device list from the sound server
// of any length never runs past the table, a choice names the source opened at the next press,
// and a chosen source that has gone gives way to the default with a word on the help line.
#include "client/audio/input_devices.h"
#include "client/core/shared_state.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tamovox {
namespace {

AudioEndpoint endpoint(const std::string& device, const std::string& description, const std::string& icon = "")
{
    AudioEndpoint e;
    std::snprintf(e.device, sizeof e.device, "%s", device.c_str());
    std::snprintf(e.description, sizeof e.description, "%s", description.c_str());
    std::snprintf(e.iconName, sizeof e.iconName, "%s", icon.c_str());
    return e;
}

std::vector<AudioEndpoint> sources(int count)
{
    std::vector<AudioEndpoint> list;
    for (int i = 0; i < count; ++i)
        list.push_back(endpoint("source" + std::to_string(i), "Micro " + std::to_string(i), "audio-input-microphone"));
    return list;
}

bool isStartUpEntry(const InputDeviceEntry& e)
{
    return e.device == -1 && std::strcmp(e.deviceName, "Windows Driver") == 0 &&
           std::strcmp(e.endpointName, "Windows Driver") == 0 && e.iconName[0] == '\0';
}

TEST(InputDeviceTable, TakesAsManySourcesAsItHoldsAndNeverWritesPastIt)
{
    struct Case {
        const char* label;
        int sources;
        int filled;
    } cases[] = {
        {"no source: every entry keeps its start-up values", 0, 0},
        {"two sources", 2, 2},
        {"exactly the table", kInputDeviceEntries, kInputDeviceEntries},
        {"more sources than entries: the rest are left out", 40, kInputDeviceEntries},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The table between two guard entries that a write past either end would change.
        std::array<InputDeviceEntry, kInputDeviceEntries + 2> memory;
        for (InputDeviceEntry& e : memory)
            e.device = 77;  // as left by an earlier, longer list
        memory.front().device = memory.back().device = 999;
        const std::span<InputDeviceEntry> table(memory.data() + 1, kInputDeviceEntries);

        EXPECT_EQ(fillInputDeviceTable(sources(c.sources), table), c.filled);
        for (int i = 0; i < kInputDeviceEntries; ++i) {
            const InputDeviceEntry& e = table[static_cast<std::size_t>(i)];
            if (i < c.filled) {
                EXPECT_EQ(e.device, i);
                EXPECT_STREQ(e.deviceName, ("source" + std::to_string(i)).c_str());
                EXPECT_STREQ(e.endpointName, ("Micro " + std::to_string(i)).c_str());
                EXPECT_STREQ(e.iconName, "audio-input-microphone");
            } else {
                EXPECT_TRUE(isStartUpEntry(e)) << "entry " << i;
            }
        }
        EXPECT_EQ(memory.front().device, 999);
        EXPECT_EQ(memory.back().device, 999);
    }
}

class InputChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetInputDeviceTable();
        fillInputDeviceTable(std::vector<AudioEndpoint>{endpoint("alsa_input.usb-headset", "Casque USB"),
                                                        endpoint("alsa_input.pci-builtin", "Micro intégré")},
                             shared().audio.inputDevices);
        shared().appearance.helpLine[0] = '\0';
    }
    std::string chosen()
    {
        char name[kInputDeviceNameBytes];
        return chosenInputSource(name, sizeof name) ? name : "(default)";
    }
};

TEST_F(InputChoice, AButtonChoosesItsSourceAndAnEmptyOneTheDefault)
{
    struct Case {
        int entry;
        int selected;
        const char* source;
    } cases[] = {
        {1, 1, "alsa_input.pci-builtin"},
        {0, 0, "alsa_input.usb-headset"},
        {5, -1, "(default)"},  // an entry without a device
        {1, 1, "alsa_input.pci-builtin"},
        {-1, -1, "(default)"},
        {kInputDeviceEntries, -1, "(default)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        selectInputDevice(c.entry);
        EXPECT_EQ(shared().audio.selectedInputDevice, c.selected);
        EXPECT_EQ(chosen(), c.source);
    }
}

TEST_F(InputChoice, AVanishedSourceGivesWayToTheDefaultWithAWordOnTheHelpLine)
{
    selectInputDevice(0);
    forgetVanishedInputSource("alsa_input.usb-headset");
    EXPECT_EQ(shared().audio.selectedInputDevice, -1);
    EXPECT_EQ(chosen(), "(default)");
    EXPECT_STREQ(shared().appearance.helpLine, kChosenSourceGoneText);

    // The user chose another one meanwhile: that choice stands.
    shared().appearance.helpLine[0] = '\0';
    selectInputDevice(1);
    forgetVanishedInputSource("alsa_input.usb-headset");
    EXPECT_EQ(shared().audio.selectedInputDevice, 1);
    EXPECT_EQ(chosen(), "alsa_input.pci-builtin");
    EXPECT_STREQ(shared().appearance.helpLine, "");
}

}  // namespace
}  // namespace tamovox
