// The speaker display: picture at (10, 340), first name and city on the strip above it, phrase
// on a blurred band below. Timer 7 asks the web worker for whoever speaks; the answers are drawn
// here on the main thread. Main thread.
#pragma once

#include "client/web/account_fetch.h"

namespace tamovox {

// Timer 7: the speaker's picture, then profile, when the speaker changed or the window was
// repainted in full. One request at a time; a speaker who changes meanwhile is asked for at the
// next tick, and an answer about someone who no longer speaks is dropped. False when there was
// nothing to ask for (the timer then pauses until the speaker changes or an answer comes back).
bool speakerFetchTick();

void drawSpeakerPicture(const QImage& picture);
void drawSpeakerProfile(const ProfileTexts& profile);

}  // namespace tamovox
