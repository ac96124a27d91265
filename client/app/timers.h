// The periodic timers of the main thread, with their ids and periods. Main thread.
#pragma once

#include "client/core/panel_inputs.h"

namespace tamovox {

inline constexpr int kTimerChannelPanel = 13;  // 500 ms
inline constexpr int kTimerNetworkRing = 3;    // 50 ms
inline constexpr int kTimerKnobPanel = 8;      // 1000 ms
inline constexpr int kTimerSpeakerFetch = 7;   // 1000 ms
inline constexpr int kTimerHelpLine = 11;      // 500 ms
inline constexpr int kTimerStatusBox = 12;     // 500 ms
inline constexpr int kTimerLampPanel = 6;      // 200 ms
inline constexpr int kTimerIdle = 16;          // 1000 ms

// Timers 13, 3, 8, 7, 11, 12, 6 in that order. Each one, and each meter's, pauses on a tick that
// would draw the same picture until what it draws changes. An animation already running (frames
// of 100 ms or less) paces the wakes from then on: see postPanelWake.
void startPanelTimers();
// The panel waker (client/core/panel_inputs.h), installed with the layers' wiring: any thread
// hands the wake of paused panels to the main thread, which runs it there and then, or at the
// next animation frame once the frames pace the wakes. A change made on the main thread is
// drawn at once.
void postPanelWake(PanelSet panels);
// Timer 16.
void startIdleTimer();
// Stops 3, 6, 8, 13, 7, 11, 12, the animation timer and 16, in that order; nothing wakes a panel after.
void stopAllTimers();

}  // namespace tamovox
