// Network ring: the 16 activity lamps on a circle and the "NETWORK" label, twenty times a second.
#include "panels.h"

#include "client/core/shared_state.h"
#include "client/imaging/labels.h"
#include "lamps.h"
#include "main_window.h"

#include <cmath>

namespace tamovox {

namespace {
constexpr int kRingX = 420;
constexpr int kRingY = 380;
constexpr float kRingRadius = 40.0f;
constexpr float kTwoPi = 6.2831855f;  // 2 pi in single precision
}  // namespace

std::array<LampPoint, kActivityLamps> networkRingPositions()
{
    // Single precision, angle lowered by repeated subtraction: this gives the skin's exact positions.
    std::array<LampPoint, kActivityLamps> points{};
    const float step = kTwoPi / kActivityLamps;
    float a = kTwoPi;
    for (std::size_t k = 0; k < points.size() && a > 0.0f; ++k, a -= step)
        points[k] = {kRingX + static_cast<int>(kRingRadius * std::sin(a)), kRingY + static_cast<int>(kRingRadius * std::cos(a))};
    return points;
}

bool paintNetworkRing()
{
    MainWindow* window = mainWindow();
    if (!window)
        return false;
    SharedState& s = shared();
    QImage& canvas = window->canvas();
    const std::uint32_t background = s.appearance.backgroundColour;
    // Only the lamps that changed are drawn again, and everything after a full repaint or a new
    // background colour.
    PanelCaches::NetworkRing& cache = s.panels.networkRing;
    const bool everything = window->repaintGeneration() != cache.lastGeneration || background != cache.lastBackground;
    cache.lastBackground = background;
    cache.lastGeneration = window->repaintGeneration();
    const auto points = networkRingPositions();
    Rect drawn{};
    bool labelCovered = everything;
    auto include = [&drawn](const Rect& r) {
        if (r.width() <= 0)
            return;
        drawn = drawn.width() <= 0 ? r
                                   : Rect{std::min(drawn.left, r.left), std::min(drawn.top, r.top), std::max(drawn.right, r.right),
                                          std::max(drawn.bottom, r.bottom)};
    };
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Lamp state = s.lamps.activity[k];
        if (!everything && state == cache.lastStates[k])
            continue;
        cache.lastStates[k] = state;
        const Rect cell = drawLamp(canvas, state, points[k].x, points[k].y, background);
        include(cell);
        const Rect& label = cache.lastLabel;
        labelCovered = labelCovered ||
                       (cell.left < label.right && label.left < cell.right && cell.top < label.bottom && label.top < cell.bottom);
    }
    // The label overlaps the rightmost lamp's cell, so it goes on top of any lamp drawn under it.
    if (labelCovered) {
        cache.lastLabel = drawLabel(canvas, "NETWORK", 402, 380, background);
        include(cache.lastLabel);
    }
    if (drawn.width() <= 0)
        return false;
    window->flush(drawn);
    return true;
}

}  // namespace tamovox
