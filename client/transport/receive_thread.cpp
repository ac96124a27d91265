// The receive thread: the only reader of the voice socket. PCM voice goes to the playout buffer,
// Opus voice through the decoder to the render ring; it publishes the reception lamps and the
// talker identifier.
#include "receive_thread.h"

#include "audio_hooks.h"
#include "client/core/shared_state.h"
#include "transport_threads.h"
#include "voice_link.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace tamovox {

namespace {

// Common end of each handled voice datagram: lights the marked activity lamp, publishes the talker
// and steps the blink counter, so the link lamp turns blue at 0 and green at 5 of every 10.
void commonTail(ReceiveState& state, const ReceivedVoice& voice)
{
    SharedState& s = shared();
    // Left alone while push-to-talk is pressed; the modulo keeps the marked index inside the lamp
    // array.
    if (!pushToTalkPressed())
        s.lamps.activity[s.audio.markedLamp.load() % kActivityLamps] = Lamp::Green;
    s.channel.talkerId = voice.talkerId;
    if (state.blinkCounter == 5)
        s.lamps.voiceLink = Lamp::Green;
    else if (state.blinkCounter == 0)
        s.lamps.voiceLink = Lamp::Blue;
    state.blinkCounter = (state.blinkCounter + 1) % kBlinkPeriod;
}

void handlePcm(ReceiveState& state, const ReceivedVoice& voice)
{
    const AudioHooks& audio = audioHooks();
    // Silence blocks need no payload; a flag that is neither silence nor samples stores nothing
    // but still reaches commonTail.
    if (voice.contentFlag == kContentSilence) {
        if (audio.storeSilenceBlock)
            audio.storeSilenceBlock();
    } else if (voice.contentFlag == kContentSamples && audio.storePcmBlock) {
        // Only quiet-type voice on the quiet channel port is attenuated; the same type on another
        // port plays at full level.
        const bool attenuate = voice.type == kTypeVoiceQuiet && shared().channel.channelPort == kQuietChannelPort;
        audio.storePcmBlock(std::span<const std::uint8_t, kVoicePayloadBytes>(state.buffer + kVoicePayloadOffset, kVoicePayloadBytes),
                      attenuate);
    }
    commonTail(state, voice);
}

void handleOpus(ReceiveState& state, const ReceivedVoice& voice)
{
    // The packet lies inside the buffer: offset 24 plus at most 255 bytes.
    const AudioHooks& audio = audioHooks();
    if (!audio.decodeOpusPacket || !audio.queueDecodedAudio)
        return;
    int frames = audio.decodeOpusPacket(state.buffer + kVoicePayloadOffset, voice.opusLength, state.decodeBuffer);
    // A failed or empty decode returns before commonTail, so the lamps and talker stay as the last
    // good datagram left them.
    if (frames <= 0)
        return;
    audio.queueDecodedAudio(state.decodeBuffer, frames);
    commonTail(state, voice);
}

}  // namespace

bool checkSequence(SequenceState& state, std::uint8_t sequence)
{
    // The 101st call restarts the window: counter and error count go to zero before this datagram
    // is judged.
    if (++state.datagramCounter > kSequenceWindow) {
        state.datagramCounter = 0;
        state.errorCount = 0;
    }
    if (sequence == state.lastSequence) {
        ++state.errorCount;
        return false;
    }
    // The cast makes the expected successor wrap, so after 255 the next in order is 0; any jump
    // counts one error but is still accepted.
    if (sequence != static_cast<std::uint8_t>(state.lastSequence + 1))
        ++state.errorCount;
    state.lastSequence = sequence;
    return true;
}

void startReceiving(ReceiveState& state)
{
    state.buffer[0] = 0;
    if (audioHooks().resetPlayout)
        audioHooks().resetPlayout();
}

void dispatchDatagram(ReceiveState& state, std::size_t received)
{
    // Clamped so the clearing length below cannot wrap around.
    if (received > sizeof state.buffer)
        received = sizeof state.buffer;
    std::memset(state.buffer + received, 0, sizeof state.buffer - received);
    ReceivedVoice voice;
    if (!parseReceivedVoice(std::span<const std::uint8_t>(state.buffer, sizeof state.buffer), voice))
        return;
    if (voice.type == kTypePeerState) {
        // Read as signed, so only codes 1 to 4 light the peer lamp; peer-state datagrams skip the
        // sequence check.
        auto code = static_cast<std::int8_t>(voice.peerCode);
        if (code >= 1 && code <= 4)
            shared().lamps.peer = Lamp::Blue;
        return;
    }
    if (!checkSequence(state.sequence, voice.sequence))
        return;
    // Published only for accepted datagrams; a dropped repeat's error shows with the next one.
    shared().lamps.receptionErrorCount = state.sequence.errorCount;
    if (voice.type == kTypeOpus)
        handleOpus(state, voice);
    else
        handlePcm(state, voice);
}

void receiveTimedOut(ReceiveState& state)
{
    std::memset(state.buffer, 0, sizeof state.buffer);
    shared().lamps.receptionErrorCount = kReceptionLost;
}

void receiveThread()
{
    pthread_setname_np(pthread_self(), "tv-receive");  // for top -H and debuggers
    static ReceiveState state;  // 3 KB, for the life of the process
    startReceiving(state);
    for (;;) {
        // Read on each pass, so a socket set up or closed by another thread is seen on the next
        // loop.
        const int fd = shared().sockets.voiceSocket;
        if (fd < 0) {
            receiveTimedOut(state);
            std::this_thread::sleep_for(std::chrono::milliseconds(kReceivePollMs));
            continue;
        }
        const ssize_t n = receiveFromVoiceServer(fd, state.buffer, sizeof state.buffer, kReceivePollMs);
        if (n <= 0) {
            receiveTimedOut(state);
            if (n < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(kReceivePollMs));  // no busy loop on a broken socket
            continue;
        }
        dispatchDatagram(state, static_cast<std::size_t>(n));
    }
}

}  // namespace tamovox
