#include "network_layout.h"

#include "protocol/channels.h"

#include <algorithm>

namespace tamovox {

namespace {

constexpr int kTileOrigin = 10;
constexpr int kTileStepX = 71;
constexpr int kTileStepY = 88;
constexpr int kTileRowEnd = 290;  // a tile that would start past it begins a new row
constexpr int kGrowFrom = 50;     // left of the main window's right edge
constexpr int kGrowDrop = 200;    // below the main window's top
constexpr int kGrowSide = 200;
constexpr int kGrowStep = 20;
constexpr int kStretch = 260;
constexpr int kStretchStep = 10;

}  // namespace

Rect networkTileRect(int place)
{
    int x = kTileOrigin;
    int y = kTileOrigin;
    for (int i = 0; i < place; ++i) {
        x += kTileStepX;
        if (x > kTileRowEnd) {
            x = kTileOrigin;
            y += kTileStepY;
        }
    }
    return {x, y, x + kNetworkTileWidth, y + kNetworkTileHeight};
}

std::vector<Rect> networkOpeningFrames(int mainRight, int mainTop)
{
    std::vector<Rect> frames;
    // Grows out of the main window's side, its bottom-left corner sliding up and right.
    for (int k = 0; k <= kGrowSide; k += kGrowStep) {
        const int left = mainRight - kGrowFrom + k / 4;
        const int top = mainTop + kGrowDrop - k;
        frames.push_back({left, top, left + k, top + k});
    }
    const Rect square = frames.back();
    for (int k = 0; k <= kStretch; k += kStretchStep) {
        const int width = std::min(square.width() + k, kNetworkFinalWidth);
        frames.push_back({square.left, square.top, square.left + width, square.top + square.height() + k});
    }
    return frames;
}

NetworkDrawStep networkDrawStep(NetworkDrawMode mode, int channelPort, int currentChannelCount, int lastDrawnCount)
{
    if (channelPort == kFirstChannelPort)
        return NetworkDrawStep::Close;
    if (mode == NetworkDrawMode::ChangedOnly && currentChannelCount == lastDrawnCount)
        return NetworkDrawStep::Nothing;
    return NetworkDrawStep::Fetch;
}

std::vector<TilePlan> networkTilePlan(std::span<const PictureOutcome> outcomes, int count)
{
    std::vector<TilePlan> plan;
    const int members = std::clamp(count, 0, kNetworkTiles);
    const int fetched = std::min(members, static_cast<int>(outcomes.size()));
    int place = 0;
    for (int i = 0; i < fetched; ++i) {
        switch (outcomes[i]) {
        case PictureOutcome::NoContent: continue;
        case PictureOutcome::Picture: plan.push_back({place, TileFill::Picture, i}); break;
        case PictureOutcome::Failed: plan.push_back({place, TileFill::Empty, i}); break;
        }
        ++place;
    }
    // A member with nothing gave up its place: the free places move up behind the others.
    for (int i = members; i < kNetworkTiles; ++i)
        plan.push_back({place++, TileFill::Green, -1});
    return plan;
}

}  // namespace tamovox
