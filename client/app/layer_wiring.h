// Joins the layers that may not include each other: the transport hands received voice to the
// audio layer, the audio layer hands capture blocks to the transport, the supervisor's orders
// reach the main window's boxes and dialog, the device thread's states reach the window, and a
// change of what a paused panel draws wakes it. Main thread, once, before the threads start; tests
// that drive both layers call it too.
#pragma once

namespace tamovox {

void connectLayers();

}  // namespace tamovox
