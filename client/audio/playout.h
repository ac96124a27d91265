// The playout buffer of received PCM blocks: 16 slots of one capture block, slots 0..3 the block
// last handed to the playback device, 4..15 the queue. The receive thread stores, the audio
// thread takes; both under playoutLock.
#pragma once

#include <cstdint>
#include <span>

namespace tamovox {

inline constexpr int kPlayoutFirstQueued = 4;   // the write index stays in 4..15 once playing
inline constexpr int kPlayoutLastSlot = 15;
inline constexpr int kPlayoutTakeSlots = 4;     // one playback buffer, 125 ms
inline constexpr double kQuietFactor = 0.1;     // "B" datagrams on the last channel

// Write index after one store: +1, held at 15 so a full queue keeps overwriting its last slot.
constexpr int advancedWriteIndex(int index) { return index + 1 > kPlayoutLastSlot ? kPlayoutLastSlot : index + 1; }
// One value at a tenth of its amplitude, truncated toward zero (-32768 gives -3276).
std::int16_t attenuatedValue(std::int16_t value);

// Receive thread. Copies the 1000-byte block into the slot at the write index, optionally at a
// tenth, advances the index and marks the received audio as PCM.
void storePcmBlock(std::span<const std::uint8_t, 1000> payload, bool attenuate);
// Zeroes the slot at the write index and advances it; the received audio kind stays.
void storeSilenceBlock();
// Receive thread start: all slots zero, write index 5.
void resetPlayout();

// What a take found: the blocks queued before it, and how long before it the newest of them was
// stored (the drift trim's measure, drift_trim.h).
struct PlayoutFound {
    int queued = 0;
    double sinceNewestMs = 0;
};

// Audio thread: moves slots 4..15 down to 0..11, zeroes 12..15, lowers the write index by 4
// (not below 4) and copies slots 0..3 (4000 bytes) into out.
PlayoutFound takePlayoutBlock(std::span<std::uint8_t, 4000> out);

// Audio thread, low-latency mode: the same one slot at a time. Slots 4..15 move down by one,
// slot 15 is zeroed, the write index goes down by one (not below 4), and slot 3, the block just
// taken, is copied into out. Slots 0..3 still hold the last four blocks taken.
void takePlayoutSlot(std::span<std::uint8_t, 1000> out);
// Received blocks waiting to be taken (write index - 4).
int queuedPlayoutBlocks();
// Audio thread: waits until a block is queued or timeoutMs pass; whether one is queued.
bool waitForPlayoutBlock(int timeoutMs);

}  // namespace tamovox
