// The receive thread's dispatch: sequence windows, PCM and Opus routing, lamps, short datagrams.
#include "client/app/layer_wiring.h"
#include "client/audio/audio_threads.h"
#include "client/audio/opus_path.h"
#include "client/core/shared_state.h"
#include "client/transport/receive_thread.h"
#include "protocol/datagrams.h"
#include "tone.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <array>
#include <cstring>
#include <vector>

namespace tamovox {
namespace {

// One scenario: its sequence numbers go through a fresh SequenceState in order; lastAccepted is
// checkSequence's answer for the final one and errorCount the count left after all of them.
struct SequenceCase {
    const char* name;
    std::vector<int> sequences;
    bool lastAccepted;
    int errorCount;
};

TEST(SequenceCheck, RepeatsGapsWrapAndWindow)
{
    // Sequence 51 is skipped, giving 100 datagrams with one gap; the 102 that follows is the 101st
    // and is expected to clear the count.
    std::vector<int> window;  // 100 datagrams with one gap, then the 101st in order
    for (int s = 1; s <= 50; ++s)
        window.push_back(s);
    for (int s = 52; s <= 101; ++s)
        window.push_back(s);
    window.push_back(102);
    std::vector<int> beforeReset(window.begin(), window.end() - 1);
    // A fresh state treats 0 as the previous sequence, so a first 0 is a repeat and a first 255 is
    // a gap, after which 0 is in order because the value wraps as a byte.
    const SequenceCase cases[] = {
        {"first datagram 0 repeats the initial value", {0}, false, 1},
        {"first datagram 1 is in order", {1}, true, 0},
        {"7 then 7: dropped, counted", {1, 2, 3, 4, 5, 6, 7, 7}, false, 1},
        {"7 then 9: played, counted", {1, 2, 3, 4, 5, 6, 7, 9}, true, 1},
        {"255 then 0 is in order", {255, 0}, true, 1},  // the jump to 255 is the one gap
        {"a window of 100 keeps its errors", beforeReset, true, 1},
        {"the 101st datagram resets the window", window, true, 0},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceState state;
        bool accepted = false;
        for (int s : c.sequences)
            accepted = checkSequence(state, static_cast<std::uint8_t>(s));
        EXPECT_EQ(accepted, c.lastAccepted);
        EXPECT_EQ(state.errorCount, c.errorCount);
    }
}

class Dispatch : public ::testing::Test {
protected:
    // The shared state lasts across tests, so each one starts from known values; the error count
    // of 99 and the blue lamps make every write the dispatch does visible.
    void SetUp() override
    {
        connectLayers();  // received voice reaches the playout and the decoder as in the program
        state = ReceiveState{};
        startReceiving(state);
        // Released, because while it is pressed the dispatch still records the talker but leaves
        // the activity lamp alone.
        setManualPushToTalk(kPttReleased);
        shared().channel.channelPort = 30000;
        shared().audio.receivedAudioKind = AudioKind::None;
        shared().channel.talkerId = 0;
        shared().lamps.voiceLink = Lamp::Off;
        shared().lamps.receptionErrorCount = 99;
        for (auto& lamp : shared().lamps.activity)
            lamp = Lamp::Blue;
    }

    // Copies a datagram into the receive buffer as recvfrom would, then dispatches it.
    void receive(std::span<const std::uint8_t> datagram)
    {
        // Only the datagram's own bytes are copied, so the rest of state.buffer still holds
        // whatever a longer earlier datagram left.
        std::memcpy(state.buffer, datagram.data(), datagram.size());
        dispatchDatagram(state, datagram.size());
    }
    // Builds a full voice datagram whose 500 payload values all equal value, from talker 4242
    // unless another is given.
    void receivePcm(std::uint8_t type, std::uint8_t sequence, std::int16_t value, std::uint16_t talker = 4242)
    {
        std::array<std::uint8_t, 1000> payload;
        for (std::size_t i = 0; i < 500; ++i)
            std::memcpy(&payload[2 * i], &value, 2);
        std::array<std::uint8_t, kVoiceDatagramBytes> d{};
        std::size_t n = buildServerVoice(d, type, sequence, talker, payload);
        receive(std::span(d.data(), n));
    }
    std::int16_t slotValue(int slot, int index = 0)
    {
        std::int16_t v;
        std::memcpy(&v, &shared().audio.playoutBuffer[slot][2 * index], 2);
        return v;
    }

    ReceiveState state;
};

TEST_F(Dispatch, QuietTypeIsSoftOnlyOnTheLastChannel)
{
    struct Case {
        std::uint8_t type;
        int channelPort;
        std::int16_t played;
    } cases[] = {{kTypeVoiceQuiet, 30010, 1234}, {kTypeVoiceQuiet, 30009, 12345}, {kTypeVoice, 30010, 12345}};
    std::uint8_t sequence = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channelPort);
        shared().channel.channelPort = c.channelPort;
        // Read before receiving, because that is the slot the stored block lands in.
        const int slot = shared().audio.playoutWriteIndex;
        receivePcm(c.type, sequence++, 12345);
        // Only the quiet type on port 30010 is attenuated, 12345 becoming 1234 as in the
        // attenuation table; port 30009 and the ordinary type play it unchanged.
        EXPECT_EQ(slotValue(slot), c.played);
        EXPECT_EQ(slotValue(slot, 499), c.played);
    }
    EXPECT_EQ(shared().audio.receivedAudioKind, AudioKind::Pcm);
    EXPECT_EQ(shared().channel.talkerId, 4242);
    // Three in-order sequences leave no error, and the dispatch overwrites the 99 from SetUp.
    EXPECT_EQ(shared().lamps.receptionErrorCount, 0);
}

TEST_F(Dispatch, ShortDatagramCarriesSilenceNotTheEarlierVoice)
{
    receivePcm(kTypeVoice, 1, 20000);
    ASSERT_EQ(slotValue(5), 20000);
    // A 30-byte "A" that claims samples: its missing payload must not be the previous datagram's.
    std::array<std::uint8_t, 30> shortOne{};
    shortOne[0] = kTypeVoice;
    shortOne[1] = 2;
    shortOne[7] = kContentSamples;
    receive(shortOne);
    // The short datagram still fills slot 6 and moves the index to 7, and that slot must be zeros
    // even though state.buffer past byte 30 still holds the 20000s.
    EXPECT_EQ(shared().audio.playoutWriteIndex, 7);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(slotValue(6, i), 0) << "value " << i;
}

TEST_F(Dispatch, SilenceOtherFlagsPeerStateAndLamps)
{
    shared().audio.markedLamp = 3;
    receivePcm(kTypeVoice, 1, 100);
    EXPECT_EQ(shared().lamps.activity[3], Lamp::Green) << "marked lamp green while listening";
    EXPECT_EQ(shared().lamps.voiceLink, Lamp::Blue) << "first accepted datagram: blue";
    shared().audio.receivedAudioKind = AudioKind::Opus;
    std::array<std::uint8_t, kVoiceDatagramBytes> d{};
    // An empty payload builds the silence form; it advances the index to 7 like a silent store and
    // keeps the Opus kind set just above.
    receive(std::span(d.data(), buildServerVoice(d, kTypeVoice, 2, 7, {})));  // silence: 24 bytes, flag 0
    EXPECT_EQ(shared().audio.playoutWriteIndex, 7);
    EXPECT_EQ(shared().audio.receivedAudioKind, AudioKind::Opus);
    d[1] = 3;
    d[7] = 2;  // neither silence nor samples
    receive(std::span(d.data(), 24));
    // Flag 2 stores nothing, yet it is accepted: it is the third of the six accepted datagrams
    // that turn the link lamp green.
    EXPECT_EQ(shared().audio.playoutWriteIndex, 7);
    EXPECT_EQ(shared().channel.talkerId, 7);
    std::array<std::uint8_t, kPeerStateBytes> peer{};
    shared().lamps.peer = Lamp::Red;
    receive(std::span(peer.data(), buildPeerState(peer, kPeerJoined, 99)));
    EXPECT_EQ(shared().lamps.peer, Lamp::Blue);
    // The peer-state datagram sets the peer lamp but leaves the sequence window at 3.
    EXPECT_EQ(state.sequence.lastSequence, 3) << "peer state has no sequence";
    for (std::uint8_t s = 4; s <= 6; ++s)
        receivePcm(kTypeVoice, s, 1);
    EXPECT_EQ(shared().lamps.voiceLink, Lamp::Green) << "sixth accepted datagram: green";
    // Talking: still counted and the talker recorded, but no activity lamp.
    shared().lamps.activity[3] = Lamp::Blue;
    setManualPushToTalk(kPttPressed);
    receivePcm(kTypeVoice, 7, 1, 555);
    setManualPushToTalk(kPttReleased);
    EXPECT_EQ(shared().lamps.activity[3], Lamp::Blue);
    EXPECT_EQ(shared().channel.talkerId, 555);
}

TEST_F(Dispatch, OpusPacketReachesTheRenderRingAndABadOneOnlyPrints)
{
    createOpusDecoder();
    ASSERT_NE(shared().audio.opusDecoder.load(), nullptr);
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(8000, 2, OPUS_APPLICATION_AUDIO, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<std::int16_t> pcm = testing_audio::stereoTone(160, 8000, 440, 880);
    std::array<std::uint8_t, 255> packet{};
    int length = opus_encode(encoder, pcm.data(), 160, packet.data(), packet.size());
    opus_encoder_destroy(encoder);
    ASSERT_GT(length, 0);

    // Both ring indices are zeroed so the write index after one packet equals exactly what that
    // packet pushed.
    shared().audio.renderWriteIndex = 0;
    shared().audio.renderReadIndex = 0;
    std::array<std::uint8_t, kOpusDatagramMaxBytes> d{};
    receive(std::span(d.data(), buildOpusVoice(d, 1, 321, std::span(packet.data(), static_cast<std::size_t>(length)))));
    // 160 stereo frames at 8 kHz are upsampled six times to 960 frames, which are 1920 interleaved
    // values.
    EXPECT_EQ(shared().audio.renderWriteIndex, 1920);
    EXPECT_EQ(shared().audio.receivedAudioKind, AudioKind::Opus);
    EXPECT_EQ(shared().channel.talkerId, 321);

    // A packet that cannot decode: its message, and nothing else changes.
    shared().audio.receivedAudioKind = AudioKind::Pcm;
    const std::uint8_t bad[] = {0x03};  // code 3 packet without its frame count byte
    ::testing::internal::CaptureStdout();
    receive(std::span(d.data(), buildOpusVoice(d, 2, 999, bad)));
    std::string printed = ::testing::internal::GetCapturedStdout();
    // A failed decode only prints this text: the ring, the kind and the talker keep their earlier
    // values.
    EXPECT_EQ(printed, "Erreur : paquet Opus invalide/corrompu\n");
    EXPECT_EQ(shared().audio.renderWriteIndex, 1920);
    EXPECT_EQ(shared().audio.receivedAudioKind, AudioKind::Pcm);
    EXPECT_EQ(shared().channel.talkerId, 321);
    // Destroyed so that later tests start without a decoder.
    destroyOpusDecoder();
}

}  // namespace
}  // namespace tamovox
