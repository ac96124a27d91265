// Lamp panel: the link and traffic lamps, the "ERROR LEVEL" row and the two focus lamps, five
// times a second.
#include "panels.h"

#include "client/core/shared_state.h"
#include "client/imaging/labels.h"
#include "lamps.h"
#include "layout.h"
#include "main_window.h"

#include <QApplication>

namespace tamovox {

namespace {

struct LampSpot {
    LinkLamp LampStates::*state;
    int x, y;
    const char* label;
    int labelX, labelY;
};

constexpr LampSpot kLampSpots[] = {
    {&LampStates::peer, 420, 270, "P2P", 418, 293},
    {&LampStates::https, 310, 270, "HTTPS", 300, 293},
    {&LampStates::transmit, 370, 270, "TX-RX", 361, 293},
    {&LampStates::voiceLink, 310, 220, "UDP", 307, 243},
    {&LampStates::supervisorLink, 340, 220, "SVC", 337, 243},
    {&LampStates::tcp, 370, 220, "TCP", 367, 243},
};
static_assert(std::size(kLampSpots) == kLinkLamps);
// Every lamp and label of the panel below the meters.
constexpr Rect kLampArea{298, 218, 520, 312};

}  // namespace

std::array<Lamp, kErrorLevelLamps> errorLevelLamps(int e)
{
    using enum Lamp;
    switch (e) {
    case 0: return {Green, DarkBlue, DarkBlue, DarkBlue, DarkBlue};
    case 1: return {DarkBlue, Green, DarkBlue, DarkBlue, DarkBlue};
    case 2: return {DarkBlue, DarkBlue, Green, DarkBlue, DarkBlue};
    case 3: return {DarkBlue, DarkBlue, DarkBlue, Yellow, DarkBlue};
    case 4: return {DarkBlue, DarkBlue, DarkBlue, DarkBlue, Red};
    case kReceptionLost: return {Red, Red, Red, Red, Red};
    default: return {DarkBlue, DarkBlue, DarkBlue, DarkBlue, DarkBlue};
    }
}

bool paintLampPanel()
{
    MainWindow* window = mainWindow();
    if (!window)
        return false;
    SharedState& s = shared();
    QImage& canvas = window->canvas();
    const std::uint32_t background = s.appearance.backgroundColour;
    const auto levels = errorLevelLamps(s.lamps.receptionErrorCount);
    for (std::size_t i = 0; i < levels.size(); ++i)
        s.lamps.errorLevel[i] = levels[i];
    const Lamp focus = QApplication::activeWindow() == window ? Lamp::Green : Lamp::Red;

    // A tick that would draw the same picture again draws nothing.
    LampPanelPicture picture{{}, levels, focus, background, window->repaintGeneration()};
    for (std::size_t i = 0; i < std::size(kLampSpots); ++i)
        picture.links[i] = (s.lamps.*kLampSpots[i].state).load();
    PanelCaches::LampPanel& cache = s.panels.lampPanel;
    if (cache.drawnOnce && picture == cache.lastPicture)
        return false;
    // After a full repaint or a new background everything is drawn; else only the lamps that
    // changed (mostly one link lamp), each flushed on its own.
    const LampPanelPicture last = cache.lastPicture;
    const bool everything = !cache.drawnOnce || picture.generation != last.generation || picture.background != last.background;
    cache.drawnOnce = true;
    cache.lastPicture = picture;

    for (std::size_t i = 0; i < std::size(kLampSpots); ++i) {
        const LampSpot& spot = kLampSpots[i];
        if (everything) {
            drawLamp(canvas, picture.links[i], spot.x, spot.y, background);
            drawLabel(canvas, spot.label, spot.labelX, spot.labelY, background);
        } else if (picture.links[i] != last.links[i]) {
            window->flush(drawLamp(canvas, picture.links[i], spot.x, spot.y, background));
        }
    }
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (everything || levels[i] != last.errorLevel[i]) {
            const Rect cell = drawLamp(canvas, levels[i], 420 + 18 * static_cast<int>(i), 220, background);
            if (!everything)
                window->flush(cell);
        }
    if (everything) {
        drawLabel(canvas, "ERROR LEVEL", 429, 243, background);
        window->flush(kLampArea);
    }
    if (everything || focus != last.focus)
        for (const int x : kFocusLampX)
            window->flush(drawLamp(canvas, focus, x, kFocusLampY, background));
    return true;
}

}  // namespace tamovox
