// SIGINT and SIGTERM end the client through the main window's destroy handling, so a
// terminal's Ctrl+C or a session logout still shuts down in order. Main thread.
#pragma once

namespace tamovox {

// From the first step of start-up: a signal before the window exists is kept for it.
void installTerminationSignals();

// Called once the main window exists: a signal that came before it ends the program now.
void applyEarlyTermination();

}  // namespace tamovox
