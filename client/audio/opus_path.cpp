/*
 * Owns the one Opus decoder kept in shared().audio.opusDecoder, and passes decoded audio on to the
 * render ring and the receive meters. g_decoderLock is held across each decode and across
 * destruction, so the decoder cannot be freed while it is in use. Negative decoder results are
 * printed as French text lines on standard output.
 */
#include "opus_path.h"

#include "audio_threads.h"
#include "meters.h"
#include "render_ring.h"
#include "client/core/shared_state.h"

#include <opus/opus.h>

#include <cstdio>
#include <mutex>
#include <span>

namespace tamovox {

namespace {
std::mutex g_decoderLock;  // shutdown destroys the decoder while the receive thread may be decoding
}

std::string opusErrorText(int code)
{
    switch (code) {
    case OPUS_BAD_ARG: return "Erreur : argument invalide\n";
    case OPUS_BUFFER_TOO_SMALL: return "Erreur : myRingBuffer trop petit\n";
    case OPUS_INTERNAL_ERROR: return "Erreur interne Opus\n";
    case OPUS_INVALID_PACKET: return "Erreur : paquet Opus invalide/corrompu\n";
    case OPUS_UNIMPLEMENTED: return "Erreur : fonctionnalité non implémentée\n";
    case OPUS_INVALID_STATE: return "Erreur : état du décodeur invalide\n";
    case OPUS_ALLOC_FAIL: return "Erreur : allocation mémoire échouée\n";
    default: {
        // Sixty-four bytes hold the fixed prefix plus any int with its sign.
        char line[64];
        std::snprintf(line, sizeof line, "Erreur inconnue : %d\n", code);
        return line;
    }
    }
}

void createOpusDecoder()
{
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(kOpusRate, kOpusChannels, &error);
    // When creation fails, a decoder the library still returned is freed, and null is stored, so
    // later decodes return -1.
    if (error != OPUS_OK) {
        if (decoder)
            opus_decoder_destroy(decoder);
        decoder = nullptr;
    }
    shared().audio.opusDecoder = decoder;
}

void destroyOpusDecoder()
{
    std::lock_guard lock(g_decoderLock);
    // The pointer is cleared before it is freed, so a decode that takes the lock afterwards finds
    // null. A second destroy then does nothing.
    if (OpusDecoder* decoder = shared().audio.opusDecoder.exchange(nullptr))
        opus_decoder_destroy(decoder);
}

int decodeOpusPacket(const std::uint8_t* packet, int length, std::int16_t* output)
{
    int result;
    {
        std::lock_guard lock(g_decoderLock);
        OpusDecoder* decoder = shared().audio.opusDecoder.load();
        if (!decoder)
            return -1;
        // The output buffer must hold kOpusMaxFrames frames per channel; forward error correction
        // is not used.
        result = opus_decode(decoder, packet, length, output, kOpusMaxFrames, /*decode_fec=*/0);
    }
    // Only errors from the decoder itself are printed. The silent -1 for a missing decoder equals
    // OPUS_BAD_ARG, so callers see the same value for both.
    if (result < 0) {
        std::fputs(opusErrorText(result).c_str(), stdout);
        std::fflush(stdout);
    }
    return result;
}

void queueDecodedAudio(const std::int16_t* decodeBuffer, int frames)
{
    // Zero or a negative decode result queues nothing, and leaves the meters and the received
    // audio kind unchanged.
    if (frames < 1)
        return;
    pushUpsampled(std::span<const std::int16_t>(decodeBuffer, static_cast<std::size_t>(frames) * kOpusChannels));
    receiveMeterUpdate(decodeBuffer);
    shared().audio.receivedAudioKind = AudioKind::Opus;
}

}  // namespace tamovox
