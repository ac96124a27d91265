/*
 * Keeps the microphone table and the chosen source in shared().audio. The main thread refills the
 * table from the sound server's capture endpoints and records a choice by entry; the audio thread
 * reads that choice and clears it when the source has vanished. The selection fields (device
 * number and source name) change only under inputSelectionLock, and always together through
 * setSelection, so a reader never sees one without the other. The table entries themselves are
 * written without that lock.
 */
#include "input_devices.h"

#include "client/core/lifecycle_log.h"
#include "client/core/main_thread_jobs.h"
#include "client/core/text_field.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace tamovox {

namespace {

// Selection fields, inputSelectionLock held.
void setSelection(int device, const char* source)
{
    AudioShared& audio = shared().audio;
    audio.selectedInputDevice = device;
    copyTextField(audio.selectedInputSource, sizeof audio.selectedInputSource, source);
}

}  // namespace

void resetInputDeviceTable()
{
    AudioShared& audio = shared().audio;
    // Every entry returns to its default-constructed values before the selection is cleared.
    for (InputDeviceEntry& entry : audio.inputDevices)
        entry = InputDeviceEntry{};
    std::lock_guard hold(audio.inputSelectionLock);
    setSelection(-1, "");
}

int fillInputDeviceTable(std::span<const AudioEndpoint> sources, std::span<InputDeviceEntry> table)
{
    // The list comes from the sound server: any number of devices, any length of name.
    const std::size_t filled = std::min(sources.size(), table.size());
    // Every entry is reset, not just the filled ones, so entries from a longer earlier list do not
    // linger. With 15 entries, 20 sources fill all 15, and 3 sources leave entries 3 to 14 reset.
    for (std::size_t i = 0; i < table.size(); ++i) {
        InputDeviceEntry& entry = table[i];
        entry = InputDeviceEntry{};
        if (i >= filled)
            continue;
        // The device number is the entry's index, which selectInputDevice later stores as the
        // selection.
        entry.device = static_cast<int>(i);
        copyTextField(entry.deviceName, sizeof entry.deviceName, sources[i].device);
        copyTextField(entry.endpointName, sizeof entry.endpointName, sources[i].description);
        copyTextField(entry.iconName, sizeof entry.iconName, sources[i].iconName);
    }
    return static_cast<int>(filled);
}

int refreshInputDeviceTable()
{
    std::vector<AudioEndpoint> sources;
    listCaptureEndpoints(sources);
    return fillInputDeviceTable(sources, shared().audio.inputDevices);
}

void selectInputDevice(int entry)
{
    AudioShared& audio = shared().audio;
    std::lock_guard hold(audio.inputSelectionLock);
    // An entry with a negative device holds no source, so it selects the default, as an
    // out-of-range number does.
    if (entry < 0 || entry >= kInputDeviceEntries || audio.inputDevices[static_cast<std::size_t>(entry)].device < 0) {
        setSelection(-1, "");
        return;
    }
    const InputDeviceEntry& chosen = audio.inputDevices[static_cast<std::size_t>(entry)];
    setSelection(chosen.device, chosen.deviceName);
}

bool chosenInputSource(char* name, std::size_t size)
{
    AudioShared& audio = shared().audio;
    std::lock_guard hold(audio.inputSelectionLock);
    if (audio.selectedInputDevice < 0 || audio.selectedInputSource[0] == '\0')
        return false;
    return copyTextField(name, size, audio.selectedInputSource) > 0;
}

void forgetVanishedInputSource(const char* name)
{
    AudioShared& audio = shared().audio;
    {
        std::lock_guard hold(audio.inputSelectionLock);
        // The name is compared under the lock, so a choice made after the audio thread read the
        // selection is kept.
        if (std::strcmp(audio.selectedInputSource, name) != 0)
            return;  // the user chose another meanwhile: that one is tried at the next press
        setSelection(-1, "");
    }
    // The log and the help line come after the lock is released; the help line is written on the
    // main thread through postToMainThread.
    logDiagnostic(std::string("son : le micro ") + name + " a disparu, micro par défaut");
    postToMainThread([] {
        Appearance& a = shared().appearance;
        copyTextField(a.helpLine, sizeof a.helpLine, kChosenSourceGoneText);
    });
}

}  // namespace tamovox
