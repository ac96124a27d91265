#include "panel_timer.h"

#include <QTimer>

#include <atomic>
#include <bit>
#include <chrono>

namespace tamovox {

namespace {

using Clock = std::chrono::steady_clock;

// When each panel was last woken. Main thread only.
Clock::time_point g_lastWake[32];
std::atomic<bool> g_framePaced{false};  // main thread writes, any thread reads

}  // namespace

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
    const Clock::time_point now = Clock::now();
    Clock::time_point& last = g_lastWake[std::countr_zero(panel) % 32];
    const bool lone = now - last >= std::chrono::milliseconds(timer->interval());
    last = now;
    if (!timer->isActive() && (lone || framePacedWakes()) && (panel & kPanelsDrawnFromInputs) == panel) {
        // Mark before reading, as a pausing tick does: a change after the mark wakes it again.
        markPanelsPaused(panel);
        tick();
        return;
    }
    if (!timer->isActive())
        timer->start();  // the interval it was given: the same period as before the pause
    runPanelTick(timer, panel, tick);
}

void setFramePacedWakes(bool paced) { g_framePaced.store(paced, std::memory_order_release); }

bool framePacedWakes() { return g_framePaced.load(std::memory_order_acquire); }

}  // namespace tamovox
