// Spoken help: a right-button press has the speech companion read out a short explanation of the
// element under the pointer. Main thread.
#pragma once

namespace tamovox {

// The tip of the first region holding (x, y), in client coordinates, is copied into the tip
// buffer and spoken; the speech icon's tip is only copied. Outside every region the help line
// goes back to the welcome text and "nothing special here" is spoken.
void showHelpTip(int x, int y);

// The tip buffer: the last tip copied (UTF-8), empty before the first.
const char* lastHelpTip();

}  // namespace tamovox
