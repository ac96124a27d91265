// The input device table of the Input device window and the microphone chosen in it. The main
// thread fills the table each time the window opens and records the choice; the audio thread
// reads the choice at each press of push-to-talk, and falls back to the default when the chosen
// source has gone (an unplugged headset).
#pragma once

#include "client/core/shared_state.h"
#include "client/platform/audio_endpoints.h"

#include <cstddef>
#include <span>

namespace tamovox {

inline constexpr const char* kChosenSourceGoneText = "Le micro choisi a disparu : retour au micro par défaut";

// 15 entries without a device, both names "Windows Driver"; the selection becomes the default (-1).
void resetInputDeviceTable();

// Entry i takes source i, as many as the table holds: the sources past it are left out, and
// the entries past the sources go back to their start-up values. Texts are cut to their fields.
// Returns the number of entries filled. Pure.
int fillInputDeviceTable(std::span<const AudioEndpoint> sources, std::span<InputDeviceEntry> table);

// Main thread: fills shared().audio.inputDevices from the sound server's sources (none without
// a server). Returns the number of entries filled.
int refreshInputDeviceTable();

// Main thread: the device of table entry `entry` becomes the selection; an entry without a
// device, or a number outside the table, selects the default.
void selectInputDevice(int entry);

// Any thread (the audio thread at each press): the source name chosen, copied into name; false
// for the default.
bool chosenInputSource(char* name, std::size_t size);

// Audio thread: the chosen source `name` has gone. Unless another was chosen meanwhile, the
// selection goes back to the default, and the help line tells the user.
void forgetVanishedInputSource(const char* name);

}  // namespace tamovox
