// The USB status icon: 1 no adapter, 2 adapter open and released, 3 button pressed.
#pragma once

namespace tamovox {

inline constexpr int kUsbIconSide = 32;  // pixels, square

// Fetches the state's picture (blocking: the web worker calls it) and posts it to the main thread.
void showUsbStatusIcon(int state);

}  // namespace tamovox
