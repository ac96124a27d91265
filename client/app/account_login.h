// Start-up's account fetches: the lookup by machine identifier with its messages, the own
// profile, and the parameters. They run on the web worker; the main thread keeps painting and
// taking keys while it waits for each. Main thread.
#pragma once

namespace tamovox {

// Returns once the three fetches and their messages are done, or as soon as the program ends.
void fetchAccountAtStartUp();

}  // namespace tamovox
