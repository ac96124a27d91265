// The main window's rectangles in the shared record (client coordinates). Main thread: start-up
// and the panels set them; paint and input read. Each field's comment names its writer, then
// (after ';') its readers.
#pragma once

#include "rect.h"

namespace tamovox {

// Stored by start-up from the main window's table (client/mainwindow/layout.h).
struct StartLayout {
    Rect dragStrip;          // start-up; caption drag, mouse-over text
    Rect credit;             // start-up; main paint, click, mouse-over text
    Rect closeCross;         // start-up; close cross paint, hover, click
    Rect channelFrame;       // start-up; channel panel, click
    Rect documentationIcon;  // start-up; click, mouse-over text
    Rect speechIcon;         // start-up; click, mouse-over text
    Rect animation;          // start-up; its frame (start-up), click, mouse-over text
    Rect countdown;          // start-up; idle countdown panel
    Rect statusBox;          // start-up; main paint, status box
    Rect codecLabel;         // start-up; knob panel
    Rect levelBarLeft;       // start-up; level bars
    Rect levelBarRight;      // start-up; level bars
};

struct LayoutRects : StartLayout {
    Rect networkRing;  // lamp defaults; click, mouse-over text
    Rect knobParams;   // knob panel, once drawn; click
    Rect knobMicGain;  // knob panel, once drawn; click
    Rect knobVolume;   // knob panel, once drawn; click
};

}  // namespace tamovox
