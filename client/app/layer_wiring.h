// Joins the sibling layers that may not include each other: the transport hands received voice
// to the audio layer, the audio layer hands capture blocks to the transport. Main thread, once,
// before the threads start; tests that drive both layers call it too.
#pragma once

namespace tamovox {

void connectLayers();

}  // namespace tamovox
