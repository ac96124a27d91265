// What the status panels and the meters draw from, watched so that their timers can pause while
// it stands still. A panel's timer stops on a tick that would draw the same picture; the next
// write that changes one of its inputs wakes it, and it draws at once and ticks again with its
// usual period. Any thread may write an input; pausing and waking run on the main thread.
//
// The one race: a write that lands while the main thread is pausing the panel. The writer stores
// the value and then looks for the pause mark; the main thread sets the mark and then reads the
// inputs once more. Every one of those steps is sequentially consistent (a watched value takes no
// weaker order), so at least one side sees the other: the write wakes the panel, or the second
// reading draws it.
#pragma once

#include <atomic>
#include <cstdint>

namespace tamovox {

using PanelSet = std::uint32_t;  // one bit per timer-driven panel
inline constexpr PanelSet kPanelChannel = 1u << 0;      // timer 13
inline constexpr PanelSet kPanelNetworkRing = 1u << 1;  // timer 3
inline constexpr PanelSet kPanelKnobs = 1u << 2;        // timer 8
inline constexpr PanelSet kPanelSpeaker = 1u << 3;      // timer 7, the speaker fetch
inline constexpr PanelSet kPanelHelpLine = 1u << 4;     // timer 11
inline constexpr PanelSet kPanelStatusBox = 1u << 5;    // timer 12
inline constexpr PanelSet kPanelLamps = 1u << 6;        // timer 6
inline constexpr PanelSet kPanelVuLeft = 1u << 7;       // the left meter's timer, with both level bars
inline constexpr PanelSet kPanelVuRight = 1u << 8;
inline constexpr PanelSet kAllPanels = (1u << 9) - 1;

// Any thread: an input of these panels changed. Those among them that are paused are woken, once
// each, through the installed waker; a running panel sees the change at its next tick.
void panelInputChanged(PanelSet panels);

// Main thread: these panels' timers are stopping; the next change wakes them.
void markPanelsPaused(PanelSet panels);
// Main thread: these panels run again (a change was found before any writer saw the mark).
void clearPanelsPaused(PanelSet panels);
PanelSet pausedPanels();

// How a wake reaches the main thread; installed by the composition root before any writer runs.
// Without one, nothing pauses for long: the panels are simply not woken.
using PanelWaker = void (*)(PanelSet panels);
void installPanelWaker(PanelWaker wake);

// A shared value whose changes wake the panels that draw it. Reads and writes as the atomic it
// wraps; a write of the value it already holds wakes nothing.
template <typename T, PanelSet Panels>
class Watched {
public:
    constexpr Watched(T initial = T{}) : value_(initial) {}  // NOLINT: converts like the atomic it replaces
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    Watched& operator=(T value)
    {
        store(value);
        return *this;
    }
    void store(T value)
    {
        if (value_.exchange(value) != value)
            panelInputChanged(Panels);
    }
    T load() const { return value_.load(); }
    operator T() const { return load(); }  // NOLINT: reads like the atomic it replaces

private:
    std::atomic<T> value_;
};

}  // namespace tamovox
