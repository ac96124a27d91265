/*
 * Keeps the fixed 16-slot playout buffer in shared().audio under playoutLock. The receive thread
 * stores blocks at the write index, and the audio thread shifts taken slots out from the bottom.
 * Each store stamps g_lastStored and wakes one waiter on blockStored(). A take reports how many
 * blocks were queued and how long ago the newest was stored.
 */
#include "playout.h"

#include "client/core/shared_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tamovox {

namespace {
// With 5, slot 4 already counts as queued after a reset, so queuedPlayoutBlocks reports 1 (a
// zeroed block).
constexpr int kResetWriteIndex = 5;
constexpr int kValuesPerBlock = kCaptureBlockBytes / 2;
using Clock = std::chrono::steady_clock;
Clock::time_point g_lastStored;  // with playoutLock: when the newest block was stored
// With playoutLock: a resting audio thread waits on it. Never destroyed, as the thread may still
// wait when the process exits without a shutdown (the display died).
std::condition_variable& blockStored()
{
    static auto* stored = new std::condition_variable;
    return *stored;
}
}  // namespace

std::int16_t attenuatedValue(std::int16_t value)
{
    // Example: 1005 x 0.1 = 100.5, which truncates to 100; the sign is put back afterwards, so
    // -1005 gives -100.
    double magnitude = std::trunc(std::abs(static_cast<double>(value)) * kQuietFactor);
    return static_cast<std::int16_t>(value < 0 ? -magnitude : magnitude);
}

void storePcmBlock(std::span<const std::uint8_t, 1000> payload, bool attenuate)
{
    AudioShared& audio = shared().audio;
    {
        std::lock_guard lock(audio.playoutLock);
        std::uint8_t* slot = audio.playoutBuffer[audio.playoutWriteIndex];
        std::memcpy(slot, payload.data(), kCaptureBlockBytes);
        if (attenuate) {
            for (int i = 0; i < kValuesPerBlock; ++i) {
                std::int16_t v;
                // memcpy reads and writes each value in native byte order, without assuming the
                // byte slot is aligned for int16.
                std::memcpy(&v, slot + 2 * i, 2);
                v = attenuatedValue(v);
                std::memcpy(slot + 2 * i, &v, 2);
            }
        }
        audio.playoutWriteIndex = advancedWriteIndex(audio.playoutWriteIndex);
        // Stamped under the same lock as the index, so a take's sinceNewestMs always matches the
        // queue it measured.
        g_lastStored = Clock::now();
    }
    // The notify comes after the lock is released, so the woken thread does not block at once on
    // the mutex.
    blockStored().notify_one();
    audio.receivedAudioKind = AudioKind::Pcm;
}

void storeSilenceBlock()
{
    AudioShared& audio = shared().audio;
    {
        std::lock_guard lock(audio.playoutLock);
        std::memset(audio.playoutBuffer[audio.playoutWriteIndex], 0, kCaptureBlockBytes);
        audio.playoutWriteIndex = advancedWriteIndex(audio.playoutWriteIndex);
        g_lastStored = Clock::now();
    }
    blockStored().notify_one();
}

void resetPlayout()
{
    AudioShared& audio = shared().audio;
    std::lock_guard lock(audio.playoutLock);
    // Neither g_lastStored nor the waiters are touched here.
    std::memset(audio.playoutBuffer, 0, sizeof audio.playoutBuffer);
    audio.playoutWriteIndex = kResetWriteIndex;
}

namespace {

// Moves every slot down by count, zeroes the top count slots, lowers the write index by count
// (not below 4), and copies the last count slots below the queue into out.
PlayoutFound takeSlots(int count, std::uint8_t* out)
{
    AudioShared& audio = shared().audio;
    std::lock_guard lock(audio.playoutLock);
    // Measured before the shift: a write index of 9 reports 5 queued blocks.
    const PlayoutFound found{audio.playoutWriteIndex - kPlayoutFirstQueued,
                             std::chrono::duration<double, std::milli>(Clock::now() - g_lastStored).count()};
    const int kept = kPlayoutSlots - count;
    const auto bytes = [](int blocks) { return static_cast<std::size_t>(blocks) * kCaptureBlockBytes; };
    // memmove is used because the ranges overlap: with a count of 4, slots 4..15 land on 0..11.
    std::memmove(audio.playoutBuffer[0], audio.playoutBuffer[count], bytes(kept));
    std::memset(audio.playoutBuffer[kept], 0, bytes(count));
    // A write index of 9 becomes 5; a write index of 6 would become 2, so it is held at 4.
    audio.playoutWriteIndex = std::max(audio.playoutWriteIndex - count, kPlayoutFirstQueued);
    // The source is slots 0..3 for a count of 4, and slot 3 for a count of 1.
    std::memcpy(out, audio.playoutBuffer[kPlayoutFirstQueued - count], bytes(count));
    return found;
}

}  // namespace

PlayoutFound takePlayoutBlock(std::span<std::uint8_t, 4000> out) { return takeSlots(kPlayoutTakeSlots, out.data()); }

void takePlayoutSlot(std::span<std::uint8_t, 1000> out) { takeSlots(1, out.data()); }

int queuedPlayoutBlocks()
{
    AudioShared& audio = shared().audio;
    std::lock_guard lock(audio.playoutLock);
    return audio.playoutWriteIndex - kPlayoutFirstQueued;
}

bool waitForPlayoutBlock(int timeoutMs)
{
    AudioShared& audio = shared().audio;
    std::unique_lock lock(audio.playoutLock);
    // The predicate covers spurious wakeups and a block stored before the wait began; on timeout
    // it returns the predicate's current value.
    return blockStored().wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&audio] { return audio.playoutWriteIndex > kPlayoutFirstQueued; });
}

}  // namespace tamovox
