/*
 * Copies each start-up rectangle from kStartLayout into layout one field at a time. Fields of
 * LayoutRects outside that table, such as networkRing, keep their values.
 */
#include "layout.h"

#include "client/core/shared_state.h"

namespace tamovox {

void applyStartLayout(LayoutRects& layout)
{
    layout.dragStrip = kStartLayout.dragStrip;
    layout.credit = kStartLayout.credit;
    layout.closeCross = kStartLayout.closeCross;
    layout.animation = kStartLayout.animation;
    layout.documentationIcon = kStartLayout.documentationIcon;
    layout.speechIcon = kStartLayout.speechIcon;
    layout.statusBox = kStartLayout.statusBox;
    layout.levelBarLeft = kStartLayout.levelBarLeft;
    layout.levelBarRight = kStartLayout.levelBarRight;
    layout.channelFrame = kStartLayout.channelFrame;
    layout.codecLabel = kStartLayout.codecLabel;
    layout.countdown = kStartLayout.countdown;
}

}  // namespace tamovox
