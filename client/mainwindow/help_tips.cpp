#include "help_tips.h"

#include "client/core/shared_state.h"
#include "client/core/text_field.h"
#include "client/transport/transport_threads.h"
#include "texts.h"

namespace tamovox {

namespace {

char g_tipBuffer[601] = {};  // 200 characters, as the help line

enum class Spoken { Yes, No };

}  // namespace

void showHelpTip(int x, int y)
{
    const LayoutRects& l = shared().layout;
    // The knobs' rectangles are as the knob panel last drew them (empty before its first tick),
    // not grown as for a click.
    const struct {
        const Rect& rect;
        const char* tip;
        Spoken spoken;
    } regions[] = {
        {l.networkRing, kTipNetworkRing, Spoken::Yes},    {l.channelFrame, kTipChannelFrame, Spoken::Yes},
        {l.documentationIcon, kTipDocumentation, Spoken::Yes}, {l.animation, kTipAnimation, Spoken::Yes},
        {l.credit, kTipCredit, Spoken::Yes},              {l.knobVolume, kTipVolume, Spoken::Yes},
        {l.knobMicGain, kTipMicGain, Spoken::Yes},        {l.knobParams, kTipParams, Spoken::Yes},
        {l.speechIcon, kTipSpeech, Spoken::No},           {l.countdown, kTipCountdown, Spoken::Yes},
    };
    for (const auto& region : regions) {
        if (!region.rect.contains(x, y))
            continue;
        copyTextField(g_tipBuffer, sizeof g_tipBuffer, region.tip);
        if (region.spoken == Spoken::Yes)
            speak(g_tipBuffer);
        return;
    }
    copyTextField(shared().appearance.helpLine, sizeof shared().appearance.helpLine, kWelcomeText);
    speak(kTipNothing);
}

const char* lastHelpTip() { return g_tipBuffer; }

}  // namespace tamovox
