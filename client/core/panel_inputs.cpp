#include "panel_inputs.h"

namespace tamovox {

namespace {
std::atomic<PanelSet> g_paused{0};
std::atomic<PanelWaker> g_waker{nullptr};
}  // namespace

void panelInputChanged(PanelSet panels)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);  // the value is stored before the mark is read
    if ((g_paused.load(std::memory_order_relaxed) & panels) == 0)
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
    g_paused.fetch_or(panels, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);  // the mark is set before the inputs are read again
}

void clearPanelsPaused(PanelSet panels) { g_paused.fetch_and(~panels, std::memory_order_relaxed); }

PanelSet pausedPanels() { return g_paused.load(std::memory_order_relaxed); }

void installPanelWaker(PanelWaker wake) { g_waker.store(wake, std::memory_order_release); }

}  // namespace tamovox
