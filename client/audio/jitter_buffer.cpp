#include "jitter_buffer.h"

#include <algorithm>
#include <cmath>

namespace tamovox {

namespace {

void enter(JitterBuffer& b, JitterState state, std::int64_t nowMs)
{
    b.state = state;
    b.sinceMs = nowMs;
    if (state == JitterState::Filling)
        b.lastQueued = -1;
}

void changeTarget(JitterBuffer& b, int target, std::int64_t nowMs)
{
    b.target = std::clamp(target, kJitterMinBlocks, kJitterMaxBlocks);
    b.lastChangeMs = nowMs;
    b.fewestSpare = -1;
}

// A playing take with queued >= 1 blocks.
JitterStep playOne(JitterBuffer& b, int queued, std::int64_t nowMs)
{
    if (b.deviceSteps > 0 && nowMs - b.deviceChangeMs >= kJitterDeviceQuietMs) {
        --b.deviceSteps;  // the sink simply plays one half block down: nothing is cut
        b.deviceChangeMs = nowMs;
    }
    JitterStep step{true, 0};
    // A machine whose sink ran dry lately stalls on its own, and each stall leaves a burst behind:
    // cutting it, or shrinking, would be one more break. It only cuts past the default mode's delay.
    const bool stalling = b.deviceSteps > 0;
    const int allowed = stalling ? std::max(b.target + kJitterExcessBlocks, kJitterMaxBlocks) : b.target + kJitterExcessBlocks;
    if (queued - 1 > allowed && b.lastQueued >= 0 && b.lastQueued - 1 <= allowed) {
        step.skip = queued - 1 - b.target;  // back to the target in one cut
        queued -= step.skip;
    }
    b.lastQueued = queued - 1;
    const int spare = queued - 1;
    b.fewestSpare = b.fewestSpare < 0 ? spare : std::min(b.fewestSpare, spare);
    if (nowMs - b.lastChangeMs >= kJitterQuietMs) {
        if (b.fewestSpare >= 1 && b.target > kJitterMinBlocks && !stalling) {
            changeTarget(b, b.target - 1, nowMs);
            ++step.skip;  // the block no take ever needed
        } else {
            b.lastChangeMs = nowMs;  // a new quiet period to watch
            b.fewestSpare = -1;
        }
    }
    return step;
}

}  // namespace

void jitterDeviceRanDry(JitterBuffer& b, std::int64_t nowMs, double lateMs)
{
    // The sink holds two blocks and the steps; a wait of lateMs must leave it one block.
    const int covering = static_cast<int>(std::ceil((lateMs - kBlockMs) / (kBlockMs / 2)));
    b.deviceSteps = std::min(std::max(b.deviceSteps + 1, covering), kJitterMaxDeviceSteps);
    b.deviceChangeMs = nowMs;
}

JitterStep jitterTake(JitterBuffer& b, int queued, std::int64_t nowMs)
{
    switch (b.state) {
    case JitterState::Idle:
        if (queued == 0)
            return {};
        enter(b, JitterState::Filling, nowMs);
        [[fallthrough]];
    case JitterState::Filling:
        if (queued == 0)
            return {};  // a queue emptied by a store reset: wait on
        if (queued < b.target && nowMs - b.sinceMs < static_cast<std::int64_t>(b.target * kBlockMs))
            return {};
        enter(b, JitterState::Playing, nowMs);
        return playOne(b, queued, nowMs);
    case JitterState::Playing:
        if (queued > 0)
            return playOne(b, queued, nowMs);
        enter(b, JitterState::Starved, nowMs);
        return {};
    case JitterState::Starved:
        if (queued == 0) {
            if (nowMs - b.sinceMs >= kJitterTalkGapMs)
                enter(b, JitterState::Idle, nowMs);
            return {};
        }
        if (nowMs - b.sinceMs < kJitterTalkGapMs) {
            changeTarget(b, b.target + 1, nowMs);
            ++b.grown;
        }
        enter(b, JitterState::Filling, nowMs);
        return jitterTake(b, queued, nowMs);
    }
    return {};
}

}  // namespace tamovox
