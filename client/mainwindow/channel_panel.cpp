// Channel panel: frame background, channel digit, red frame, channel name, member count.
#include "panels.h"

#include "client/core/shared_state.h"
#include "client/imaging/draw_helpers.h"
#include "client/imaging/labels.h"
#include "client/imaging/colours.h"
#include "layout.h"
#include "main_window.h"
#include "protocol/channels.h"

#include <QPainter>

#include <cstdio>

namespace tamovox {

namespace {

constexpr int kChannelNameHeight = 16;

// What the panel shows; a tick that would show the same draws nothing.
struct ChannelPanelPicture {
    int port = 0;
    int count = 0;
    std::uint32_t background = 0;
    int generation = -1;  // the main window's repaint generation
    bool operator==(const ChannelPanelPicture&) const = default;
};
ChannelPanelPicture g_drawn;  // main thread

}  // namespace

bool paintChannelPanel()
{
    SharedState& s = shared();
    MainWindow* window = mainWindow();
    if (!window || !s.appearance.channelPanelReady)
        return false;
    QImage& canvas = window->canvas();
    const Rect& frame = s.layout.channelFrame;
    const std::uint32_t background = s.appearance.backgroundColour;
    const ChannelPanelPicture picture{s.channel.channelPort, s.channel.currentChannelCount, background, window->repaintGeneration()};
    if (picture == g_drawn)
        return false;
    g_drawn = picture;
    {
        QPainter painter(&canvas);
        painter.drawImage(QPoint(10, 80), s.skin.channel[0]);
    }
    const int port = picture.port;
    const int index = port - kFirstChannelPort;
    if (index > 0 && index < kChannelCount)
        drawTransparent(canvas, s.skin.channel[static_cast<std::size_t>(index)], 50, 100);
    {
        QPainter painter(&canvas);
        painter.setPen(QPen(colourFromRef(kRed), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame.left, frame.top, frame.width() - 1, frame.height() - 1);
    }
    // A port outside the table shows no name.
    if (const char* name = channelName(channelIndexOfPort(port)))
        drawCentredText(canvas, QString::fromUtf8(name), kChannelNameRect, kChannelNameHeight, kYellow, -1, TextAlign::Top);
    char count[16];
    std::snprintf(count, sizeof count, "%d", picture.count);
    drawLabel(canvas, count, 160, 168, background);
    drawLabel(canvas, "CHANNEL", 18, 182, background);
    // The "CHANNEL" label runs a few pixels below the frame.
    window->flush({frame.left, frame.top, frame.right, 182 + kLabelHeight + 2});
    return true;
}

}  // namespace tamovox
