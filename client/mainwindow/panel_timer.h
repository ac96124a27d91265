// The tick of a timer-driven panel that pauses while its picture stands still, and the wake that
// resumes it (client/core/panel_inputs.h). Main thread.
#pragma once

#include "client/core/panel_inputs.h"

#include <functional>

class QTimer;

namespace tamovox {

// Draws what changed; false when it would have drawn the same picture (or had nothing to do).
using PanelTick = std::function<bool()>;

// One tick. When it draws nothing the timer stops and the panel is marked paused; a change that
// came in meanwhile is drawn at once and the timer goes on.
void runPanelTick(QTimer* timer, PanelSet panel, const PanelTick& tick);

// A change woke the panel: it draws now, and its timer runs again with its own period.
void wakePanel(QTimer* timer, PanelSet panel, const PanelTick& tick);

}  // namespace tamovox
