// The low-latency mode's adaptive jitter buffer: how many received blocks wait in the playout
// queue before the playback stream takes them. Pure logic over injected time: the audio thread
// asks once per playback buffer (every 31.25 ms) what to do with the queue as it finds it.
//
// Rules:
// - Idle (nobody talks, the queue is empty): silence.
// - Filling: the first block of a talk waits until `target` blocks are queued, or until it has
//   waited as long as `target` blocks take to arrive (a sound shorter than that); then Playing.
// - Playing: one block per take. A take that finds the queue empty plays silence: Starved.
// - Starved: a block that arrives within 250 ms (the voice server's own floor release) came late,
//   or the one before it was lost: the target grows by one block (at most 8, 250 ms) and the
//   queue fills again to it. After 250 ms without a block the talk has ended: Idle, target kept.
// - After 10 s without growing, during which every take found at least one block more than it
//   needed, the target shrinks by one (not below 1) and that spare block is skipped at once.
// - A burst after the network stalled, that takes the queue more than 3 blocks beyond the target
//   between two takes, is skipped in one go, so the delay does not stay long for the rest of the
//   talk. A backlog found when playing starts (what came while the user talked) is played.
// - The sink itself can run dry while a talk plays, when this machine or the sound server is too
//   busy to top it up in time: then it holds one half block more, or at once as many as cover the
//   longest the thread itself was just kept from running, up to the default mode's 250 ms (13
//   more); after 30 s without running dry one fewer. A machine that stalls for 75 ms at a time
//   thus costs one break, not one per half block. While the sink holds more than its two blocks
//   the target does not shrink, and only a burst beyond 8 blocks is cut: such a machine makes
//   bursts of its own, and each cut would be one more break.
#pragma once

#include <cstdint>

namespace tamovox {

inline constexpr int kJitterMinBlocks = 1;
inline constexpr int kJitterMaxBlocks = 8;
inline constexpr std::int64_t kJitterTalkGapMs = 250;
inline constexpr std::int64_t kJitterQuietMs = 10'000;
inline constexpr int kJitterExcessBlocks = 3;
inline constexpr int kJitterMaxDeviceSteps = 13;
inline constexpr std::int64_t kJitterDeviceQuietMs = 30'000;
inline constexpr double kBlockMs = 31.25;

enum class JitterState : std::uint8_t { Idle, Filling, Playing, Starved };

struct JitterBuffer {
    JitterState state = JitterState::Idle;
    int target = kJitterMinBlocks;   // blocks queued before playing
    std::int64_t sinceMs = 0;        // when the state began
    std::int64_t lastChangeMs = 0;   // when the target last grew or shrank (or the buffer began)
    int fewestSpare = -1;            // least (queued - 1) seen at a playing take since then; -1 none
    int lastQueued = -1;             // queued at the previous playing take; -1 after a fill
    int grown = 0;                   // late or lost blocks that grew the target, for the record
    int deviceSteps = 0;             // half blocks the sink holds beyond its two blocks
    std::int64_t deviceChangeMs = 0;  // when deviceSteps last changed (or the sink last ran dry)
};

// What one take does: skip that many queued blocks, then play the next one or silence.
struct JitterStep {
    bool play = false;
    int skip = 0;
};

// queued: blocks waiting in the playout queue at this take.
JitterStep jitterTake(JitterBuffer& buffer, int queued, std::int64_t nowMs);

// The sink ran dry while a talk played, the thread having just been kept from running for up to
// lateMs: it holds one half block more from now on, or enough to ride out such a wait.
void jitterDeviceRanDry(JitterBuffer& buffer, std::int64_t nowMs, double lateMs = 0);

}  // namespace tamovox
