// The network window's geometry and drawing decisions, without a window.
#include "client/mainwindow/network_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamovox {
namespace {

// One character per place, in order: the member index (hex) of a picture, '.' for a place left
// empty, 'G' for a free place.
std::string describe(const std::vector<TilePlan>& plan)
{
    // Places must come as 0, 1, 2 and so on. A tile whose place is not the number of characters
    // written so far stops the walk and returns a message, and that message never equals a tile
    // string, so the comparison fails.
    std::string out;
    for (const TilePlan& tile : plan) {
        if (tile.place != static_cast<int>(out.size()))
            return "place " + std::to_string(tile.place) + " out of order after " + out;
        switch (tile.fill) {
        // The member index picks a hex digit, so member 10 shows as 'a' and member 15 as 'f'.
        case TileFill::Picture: out += "0123456789abcdef"[tile.member]; break;
        case TileFill::Empty: out += '.'; break;
        case TileFill::Green: out += 'G'; break;
        }
    }
    return out;
}

// Place p sits in column p % 4 and row p / 4, with tiles 66 wide and 83 high stepped 71 across and
// 88 down from (10, 10). Place 7 is column 3, row 1, which gives x = 10 + 3 * 71 = 223 and y = 10
// + 88 = 98.
TEST(NetworkLayout, TilesFillFourRowsOfFour)
{
    struct Case {
        int place;
        int x, y;
    } cases[] = {{0, 10, 10}, {1, 81, 10}, {2, 152, 10}, {3, 223, 10}, {4, 10, 98},
                 {7, 223, 98}, {8, 10, 186}, {12, 10, 274}, {15, 223, 274}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        EXPECT_EQ(networkTileRect(c.place), (Rect{c.x, c.y, c.x + 66, c.y + 83}));
    }
}

TEST(NetworkLayout, OpeningGrowsOutOfTheMainWindowsSide)
{
    const int right = 600, top = 100;
    const std::vector<Rect> frames = networkOpeningFrames(right, top);
    // Each growing step moves the left edge 5 right, the top 20 up and the right edge 25 right
    // from (550, 300), so step 10 is a 200 square. Stretching then adds 10 to width and height
    // until the width stops at 315 after step 22, and 14 more steps take the height from 320 to
    // 460.
    ASSERT_EQ(frames.size(), 38u) << "11 growing steps, 27 stretching";
    struct Case {
        std::size_t step;
        Rect frame;
    } cases[] = {
        {0, {550, 300, 550, 300}},   // nothing yet, below and left of the corner
        {1, {555, 280, 575, 300}},   // bottom-left corner slides up and right
        {10, {600, 100, 800, 300}},  // a 200 square at the main window's top-right corner
        {11, {600, 100, 800, 300}},  // stretching starts from it
        {22, {600, 100, 910, 410}},  // 310 wide, 310 high
        {23, {600, 100, 915, 420}},  // width stops at 315
        {37, {600, 100, 915, 560}},  // 315 x 460
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(frames[c.step], c.frame);
    }
    for (const Rect& f : frames)
        EXPECT_LE(f.width(), kNetworkFinalWidth);
}

TEST(NetworkLayout, WhenToDrawAgain)
{
    constexpr auto Full = NetworkDrawMode::Full;
    constexpr auto Tick = NetworkDrawMode::ChangedOnly;
    struct Case {
        const char* label;
        NetworkDrawMode mode;
        // lastDrawn -1 stands for nothing drawn yet and count -1 for no count yet. In each case
        // below a tick fetches only when the two differ, a full paint always fetches, and the
        // channel 0 port closes in both modes.
        int port, count, lastDrawn;
        NetworkDrawStep step;
    } cases[] = {
        {"channel 0 closes on a paint", Full, 30000, 2, -1, NetworkDrawStep::Close},
        {"channel 0 closes on a tick", Tick, 30000, 2, 2, NetworkDrawStep::Close},
        {"first tick after opening", Tick, 30003, 0, -1, NetworkDrawStep::Fetch},
        {"count unchanged", Tick, 30003, 4, 4, NetworkDrawStep::Nothing},
        {"count changed", Tick, 30003, 5, 4, NetworkDrawStep::Fetch},
        {"channel just picked", Tick, 30010, -1, 4, NetworkDrawStep::Fetch},
        {"still no reply for the new channel", Tick, 30010, -1, -1, NetworkDrawStep::Nothing},
        {"a paint always draws", Full, 30003, 4, 4, NetworkDrawStep::Fetch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(networkDrawStep(c.mode, c.port, c.count, c.lastDrawn), c.step);
    }
}

TEST(NetworkLayout, TilesForTheMembersThenFreePlaces)
{
    using enum PictureOutcome;
    struct Case {
        const char* label;
        std::vector<PictureOutcome> outcomes;
        int count;
        const char* tiles;
    } cases[] = {
        {"nobody: four rows of green", {}, 0, "GGGGGGGGGGGGGGGG"},
        {"three pictures", {Picture, Picture, Picture}, 3, "012GGGGGGGGGGGGG"},
        {"a full channel has no green", std::vector<PictureOutcome>(16, Picture), 16, "0123456789abcdef"},
        {"nothing for a member: the rest move up", {Picture, NoContent, Picture}, 3, "02GGGGGGGGGGGGG"},
        {"a failure keeps its place empty", {Failed, Picture}, 2, ".1GGGGGGGGGGGGGG"},
        {"count newer than the members fetched", {Picture, Picture}, 4, "01GGGGGGGGGGGG"},
        {"outcomes past the count are ignored", {Picture, Picture, Picture}, 1, "0GGGGGGGGGGGGGGG"},
        {"a count past 16 is 16", std::vector<PictureOutcome>(16, Picture), 40, "0123456789abcdef"},
        {"a negative count is none", {Picture}, -1, "GGGGGGGGGGGGGGGG"},
    };
    // The plan has one tile for each outcome up to the count, except NoContent outcomes, followed
    // by 16 minus the clamped count green places. With {Picture, NoContent, Picture} and count 3
    // that is two pictures and 13 green, 15 places in all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(describe(networkTilePlan(c.outcomes, c.count)), c.tiles);
    }
}

}  // namespace
}  // namespace tamovox
