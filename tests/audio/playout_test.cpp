// Store and take operations of the playout buffer, and the write index rules.
#include "client/audio/playout.h"
#include "client/core/shared_state.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace tamovox {
namespace {

// Every byte carries the tag, so the first byte of whichever slot receives the block names it, and
// a zero there means silence.
std::array<std::uint8_t, 1000> blockOf(std::uint8_t tag)
{
    std::array<std::uint8_t, 1000> block;
    block.fill(tag);
    return block;
}

std::uint8_t slotTag(int slot) { return shared().audio.playoutBuffer[slot][0]; }
// The write index is the slot the next store fills; resetPlayout puts it at 5 and takes lower it.
int writeIndex() { return shared().audio.playoutWriteIndex; }

TEST(PlayoutStore, FillsFromFiveAndKeepsOnlyTheLastOnceFull)
{
    resetPlayout();
    ASSERT_EQ(writeIndex(), 5);
    // Blocks 1 to 10 land in slots 5 to 14; once the index reaches 15 it stays there, so each
    // later block replaces slot 15.
    for (int i = 1; i <= 14; ++i)
        storePcmBlock(blockOf(static_cast<std::uint8_t>(i)), /*attenuate=*/false);
    for (int slot = 5; slot < 15; ++slot)
        EXPECT_EQ(slotTag(slot), slot - 4) << "slot " << slot;
    EXPECT_EQ(slotTag(15), 14) << "blocks 11 to 14 overwrite slot 15 in turn";
    EXPECT_EQ(writeIndex(), 15);
    EXPECT_EQ(shared().audio.receivedAudioKind, AudioKind::Pcm);
}

TEST(PlayoutStore, SilenceZeroesItsSlotAdvancesAndKeepsTheKind)
{
    resetPlayout();
    // The slot is dirtied and the kind set to Opus so the checks below show that a silent store
    // clears its slot and does not mark the audio as PCM.
    std::memset(shared().audio.playoutBuffer[5], 0x7F, 1000);
    shared().audio.receivedAudioKind = AudioKind::Opus;
    storeSilenceBlock();
    EXPECT_EQ(writeIndex(), 6);
    EXPECT_EQ(slotTag(5), 0);
    EXPECT_EQ(shared().audio.receivedAudioKind, AudioKind::Opus);
}

TEST(PlayoutTake, MovesTheQueueDownAndNeverLowersTheIndexBelowFour)
{
    resetPlayout();
    std::array<std::uint8_t, 4000> out{};
    // Nothing received: silence is played and the index settles at 4.
    takePlayoutBlock(out);
    EXPECT_EQ(writeIndex(), 4);
    takePlayoutBlock(out);
    EXPECT_EQ(writeIndex(), 4);
    for (std::uint8_t b : out)
        ASSERT_EQ(b, 0);
    // Six blocks at 4..9: the first take plays 4..7, the next 8, 9 and two silent slots.
    for (int i = 1; i <= 6; ++i)
        storePcmBlock(blockOf(static_cast<std::uint8_t>(i)), /*attenuate=*/false);
    EXPECT_EQ(writeIndex(), 10);
    takePlayoutBlock(out);
    EXPECT_EQ(writeIndex(), 6);
    for (int q = 0; q < 4; ++q)
        EXPECT_EQ(out[static_cast<std::size_t>(q) * 1000], q + 1);
    EXPECT_EQ(slotTag(12), 0);
    takePlayoutBlock(out);
    EXPECT_EQ(writeIndex(), 4);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1000], 6);
    EXPECT_EQ(out[2000], 0);
}

TEST(PlayoutStore, OneSlotTakesKeepTheLastFourBelowTheQueue)
{
    resetPlayout();  // write index 5: slot 4 is an empty block ahead of the first stored
    std::array<std::uint8_t, 1000> out{};
    // The first one-slot take consumes the empty slot 4 and leaves nothing queued, so only the
    // three stores below are queued.
    takePlayoutSlot(out);
    EXPECT_EQ(queuedPlayoutBlocks(), 0);
    for (int i = 1; i <= 3; ++i)
        storePcmBlock(blockOf(static_cast<std::uint8_t>(i)), /*attenuate=*/false);
    EXPECT_EQ(queuedPlayoutBlocks(), 3);
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        takePlayoutSlot(out);
        EXPECT_EQ(out[0], i <= 3 ? i : 0) << "in order, then silence";
        // A taken block ends up in slot 3, just below the queue, while slots 0 to 2 keep the three
        // taken before it.
        EXPECT_EQ(slotTag(3), out[0]);
        EXPECT_EQ(queuedPlayoutBlocks(), std::max(0, 3 - i));
    }
    EXPECT_EQ(slotTag(0), 1) << "the four taken last, oldest first";
    EXPECT_EQ(slotTag(2), 3);
    EXPECT_EQ(slotTag(4), 0);
}

TEST(PlayoutStore, AttenuationTable)
{
    struct Case {
        std::int16_t in, out;
    } cases[] = {{-1000, -100}, {32767, 3276}, {-32768, -3276}, {12345, 1234}, {-12345, -1234}, {9, 0}, {-9, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(attenuatedValue(c.in), c.out);
    }
    // The whole block goes through it.
    resetPlayout();
    std::array<std::uint8_t, 1000> block{};
    for (std::size_t i = 0; i < 500; ++i) {
        std::int16_t v = -32768;
        std::memcpy(&block[2 * i], &v, 2);
    }
    storePcmBlock(block, /*attenuate=*/true);
    for (std::size_t i = 0; i < 500; ++i) {
        std::int16_t v;
        std::memcpy(&v, &shared().audio.playoutBuffer[5][2 * i], 2);
        ASSERT_EQ(v, -3276) << "value " << i;
    }
}

}  // namespace
}  // namespace tamovox
