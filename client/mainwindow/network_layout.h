// Where the network window puts its tiles, how it grows out of the main window, and when it
// draws again: plain values, no window. Any thread.
#pragma once

#include "client/core/rect.h"
#include "client/web/member_pictures.h"

#include <span>
#include <vector>

namespace tamovox {

inline constexpr int kNetworkTileWidth = 66;
inline constexpr int kNetworkTileHeight = 83;
inline constexpr int kNetworkTiles = 16;       // one per place on a channel
inline constexpr int kNetworkFinalWidth = 315;
inline constexpr int kNetworkFinalHeight = 460;

// The tile at place 0..15: four to a row from (10, 10), 71 apart, rows 88 apart.
Rect networkTileRect(int place);

// The window's screen rectangle at each step of its opening, from a 0 x 0 square 50 left of
// the main window's right edge and 200 below its top, to 315 x 460 with its top-left at the
// main window's top-right corner.
std::vector<Rect> networkOpeningFrames(int mainRight, int mainTop);

enum class NetworkDrawMode { Full, ChangedOnly };
enum class NetworkDrawStep { Close, Nothing, Fetch };

// What a paint (Full) or a timer tick (ChangedOnly) does: channel 0 closes the window, a tick
// redraws only when the current channel count moved since the last tick's drawing.
NetworkDrawStep networkDrawStep(NetworkDrawMode mode, int channelPort, int currentChannelCount, int lastDrawnCount);

enum class TileFill { Picture, Empty, Green };

struct TilePlan {
    int place = 0;         // 0..15, networkTileRect
    TileFill fill = TileFill::Empty;
    int member = -1;       // index into the outcomes for a picture
};

// The tiles for the members' outcomes in reply order, then a green tile for each free place.
// count is the channel count (outcomes past it are ignored; fewer outcomes than count leave
// the missing ones out, as a member with nothing).
std::vector<TilePlan> networkTilePlan(std::span<const PictureOutcome> outcomes, int count);

}  // namespace tamovox
