// Starting and stopping the speech companion "talkr" from the main window's speech icon.
// Main thread.
#pragma once

namespace tamovox {

inline constexpr const char* kCompanionProgram = "talkr";

// Stops a running companion (its quit datagram), else starts the one beside this program;
// the status box tells which.
void toggleSpeechCompanion();

}  // namespace tamovox
