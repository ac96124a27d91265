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

// The panels whose tick draws nothing but their inputs: a true from it only says it drew.
inline constexpr PanelSet kPanelsDrawnFromInputs =
    kPanelChannel | kPanelNetworkRing | kPanelHelpLine | kPanelStatusBox | kPanelLamps | kPanelVuLeft | kPanelVuRight;

// A change woke the panel: it draws now. A lone change (the last wake came more than a period
// ago) leaves such a panel paused, so that a lamp stepping 8 times a second costs the main
// thread 8 wakes and not 24 (wake, draw, then an empty tick to pause again). Changes that come
// faster than the period run the timer again with its own period, until a tick finds nothing.
// While wakes are paced by the animation's frames (setFramePacedWakes), every wake is drawn as
// a lone one: the frames already bound how often it comes.
void wakePanel(QTimer* timer, PanelSet panel, const PanelTick& tick);
void setFramePacedWakes(bool paced);
// Any thread: whether the animation's frames pace the wakes.
bool framePacedWakes();

}  // namespace tamovox
