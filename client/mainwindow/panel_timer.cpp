#include "panel_timer.h"

#include <QTimer>

namespace tamovox {

void runPanelTick(QTimer* timer, PanelSet panel, const PanelTick& tick)
{
    if (tick() || !timer)
        return;
    markPanelsPaused(panel);
    timer->stop();
    // Read the inputs once more now that writers can see the mark: what changed before they
    // could is drawn here, and the timer goes on.
    if (!tick())
        return;
    clearPanelsPaused(panel);
    timer->start();
}

void wakePanel(QTimer* timer, PanelSet panel, const PanelTick& tick)
{
    if (!timer)
        return;
    if (!timer->isActive())
        timer->start();  // the interval it was given: the same period as before the pause
    runPanelTick(timer, panel, tick);
}

}  // namespace tamovox
