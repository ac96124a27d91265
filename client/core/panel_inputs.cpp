#include "panel_inputs.h"

namespace tamovox {

namespace {
std::atomic<PanelSet> g_paused{0};
std::atomic<PanelWaker> g_waker{nullptr};
}  // namespace

void panelInputChanged(PanelSet panels)
{
    if ((g_paused.load() & panels) == 0)  // after the value's store: both sequentially consistent
        return;
    // Only the writer that clears a mark wakes its panel: one wake per pause.
    const PanelSet woken = g_paused.fetch_and(~panels, std::memory_order_acq_rel) & panels;
    if (woken == 0)
        return;
    if (PanelWaker wake = g_waker.load(std::memory_order_acquire))
        wake(woken);
}

void markPanelsPaused(PanelSet panels)
{
    g_paused.fetch_or(panels);  // before the inputs are read again: both sequentially consistent
}

void clearPanelsPaused(PanelSet panels) { g_paused.fetch_and(~panels, std::memory_order_relaxed); }

PanelSet pausedPanels() { return g_paused.load(std::memory_order_relaxed); }

void installPanelWaker(PanelWaker wake) { g_waker.store(wake, std::memory_order_release); }

}  // namespace tamovox
