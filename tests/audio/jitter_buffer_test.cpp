// The low-latency jitter buffer stepped through talks take by take: what each take plays, and how
// the target grows on late or lost blocks and shrinks after a quiet period.
#include "client/audio/jitter_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tamovox {
namespace {

struct Take {
    std::int64_t at;  // ms
    int queued;       // blocks in the playout queue at this take
    bool play;
    int skip;
    int target;       // after the take
    JitterState state;
};

void run(JitterBuffer& buffer, std::initializer_list<Take> takes)
{
    for (const Take& t : takes) {
        SCOPED_TRACE(t.at);
        const JitterStep step = jitterTake(buffer, t.queued, t.at);
        EXPECT_EQ(step.play, t.play);
        EXPECT_EQ(step.skip, t.skip);
        EXPECT_EQ(buffer.target, t.target);
        EXPECT_EQ(buffer.state, t.state);
    }
}

using enum JitterState;

TEST(JitterBuffer, PlaysAtOnceThenGrowsOnALateBlockAndKeepsItsTargetForTheNextTalk)
{
    JitterBuffer b;
    run(b, {
               {0, 0, false, 0, 1, Idle},        // nobody talks
               {31, 1, true, 0, 1, Playing},      // the first block plays at the take that finds it
               {62, 1, true, 0, 1, Playing},
               {94, 0, false, 0, 1, Starved},     // its successor is late: a gap of one block
               {125, 1, false, 0, 2, Filling},    // it came: one block more of delay from now on
               {156, 2, true, 0, 2, Playing},
               {187, 2, true, 0, 2, Playing},
               {219, 1, true, 0, 2, Playing},     // the extra block absorbs the next late one
               {250, 0, false, 0, 2, Starved},    // the talk ends
               {469, 0, false, 0, 2, Starved},
               {500, 0, false, 0, 2, Idle},       // 250 ms without a block
               {2000, 1, false, 0, 2, Filling},   // a new talk waits for two blocks, no growth
               {2031, 2, true, 0, 2, Playing},
           });
    EXPECT_EQ(b.grown, 1);
}

TEST(JitterBuffer, ShortSoundPlaysAfterTheFillTimeAndTheTargetStopsAtEight)
{
    JitterBuffer b;
    b.target = 2;
    run(b, {
               {0, 1, false, 0, 2, Filling},  // one block and nothing after it
               {31, 1, false, 0, 2, Filling},
               {63, 1, true, 0, 2, Playing},  // waited as long as two blocks take
           });
    b = JitterBuffer{};
    b.target = kJitterMaxBlocks;
    b.state = Starved;
    b.sinceMs = 0;
    run(b, {{100, 1, false, 0, kJitterMaxBlocks, Filling}});
}

TEST(JitterBuffer, ShrinksOnlyAfterAQuietPeriodWithABlockToSpare)
{
    JitterBuffer b;
    b.target = 3;
    b.lastChangeMs = 0;
    // Every take finds one block more than it plays and one more than needed: after 10 s the
    // target shrinks and the spare block is skipped at once.
    run(b, {
               {0, 3, true, 0, 3, Playing},
               {5000, 3, true, 0, 3, Playing},
               {10000, 3, true, 1, 2, Playing},
           });
    // A take that had nothing to spare in the period keeps the target, and the watch starts again.
    run(b, {
               {12000, 2, true, 0, 2, Playing},
               {15000, 1, true, 0, 2, Playing},
               {20000, 2, true, 0, 2, Playing},
               {25000, 2, true, 0, 2, Playing},
               {30000, 2, true, 1, 1, Playing},
               {40000, 2, true, 0, 1, Playing},  // never below one block
           });
}

TEST(JitterBuffer, ABurstAfterAStallIsCutBackToTheTargetInOneGoButABacklogIsPlayed)
{
    JitterBuffer b;
    b.target = 2;
    run(b, {
               {0, 2, true, 0, 2, Playing},
               {31, 5, true, 0, 2, Playing},   // within the allowance of three extra blocks
               {62, 9, true, 6, 2, Playing},   // six skipped: two left behind the one played
               {94, 2, true, 0, 2, Playing},
           });
    // What came in while the user talked is found when listening starts: all of it is heard.
    b = JitterBuffer{};
    run(b, {
               {0, 12, true, 0, 1, Playing},
               {31, 11, true, 0, 1, Playing},
               {62, 10, true, 0, 1, Playing},
           });
}

// Once its sink has run dry the machine is known to stall: the bursts its stalls leave are played
// up to the default mode's delay, and the target waits for the sink to shrink back first.
TEST(JitterBuffer, AMachineThatStallsKeepsItsBurstsAndItsTarget)
{
    JitterBuffer b;
    b.target = 2;
    run(b, {{0, 2, true, 0, 2, Playing}});
    jitterDeviceRanDry(b, 0);
    run(b, {
               {31, 5, true, 0, 2, Playing},
               {62, 9, true, 0, 2, Playing},     // eight behind the one played: kept
               {94, 12, true, 9, 2, Playing},    // beyond: back to the target
               {5000, 3, true, 0, 2, Playing},
               {10100, 3, true, 0, 2, Playing},  // a block to spare for 10 s, yet no shrink
           });
}

TEST(JitterBuffer, ASinkThatRanDryHoldsMoreAndGivesItBackAfterAQuietPeriod)
{
    JitterBuffer b;
    struct Step {
        std::int64_t at;
        bool ranDry;  // else a playing take
        int steps;    // after it
    } steps[] = {
        {0, true, 1}, {100, true, 2}, {20000, false, 2},
        {30099, false, 2},  // 30 s after the last time it ran dry: not yet
        {30100, false, 1},  // now one step back, without cutting anything
        {45000, false, 1}, {60100, false, 0}, {90000, false, 0},
    };
    run(b, {{0, 1, true, 0, 1, Playing}});
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        if (s.ranDry) {
            jitterDeviceRanDry(b, s.at);
        } else {
            const JitterStep step = jitterTake(b, 1, s.at);
            EXPECT_TRUE(step.play);
            EXPECT_EQ(step.skip, 0);
        }
        EXPECT_EQ(b.deviceSteps, s.steps);
    }
    for (int i = 0; i < 20; ++i)
        jitterDeviceRanDry(b, 100000);
    EXPECT_EQ(b.deviceSteps, kJitterMaxDeviceSteps);
}

// A sink that ran dry while the thread was kept from running grows at once by what that wait
// needs: two blocks and the steps must outlast it by one block. Never beyond the default mode's
// buffering, never less than one step.
TEST(JitterBuffer, ASinkThatRanDryInALongStallGrowsToRideItOutAtOnce)
{
    const struct {
        double lateMs;
        int stepsBefore, stepsAfter;
    } cases[] = {
        {0, 0, 1}, {31, 0, 1},    // an ordinary take: one half block
        {106, 0, 5},              // 75 ms late: 47 + 5 * 15.6 = 125 ms holds
        {106, 6, 7},              // already more: one more
        {400, 0, kJitterMaxDeviceSteps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lateMs);
        JitterBuffer b;
        b.deviceSteps = c.stepsBefore;
        jitterDeviceRanDry(b, 0, c.lateMs);
        EXPECT_EQ(b.deviceSteps, c.stepsAfter);
    }
}

}  // namespace
}  // namespace tamovox
