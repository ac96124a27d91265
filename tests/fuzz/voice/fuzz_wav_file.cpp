// Any bytes as a WAV file, then the server's conversion for an Opus stream: no crash, and what is
// accepted converts to whole stereo frames within the stream's length limit.
#include "protocol/wav_file.h"
#include "server/voice/opus_stream.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tamovox::WavSound sound;
    if (!tamovox::parseWav(std::span<const std::uint8_t>(data, size), sound))
        return 0;
    if (sound.channels <= 0 || sound.sampleRate <= 0)
        std::abort();
    std::vector<std::int16_t> pcm;
    std::string error;
    const bool converted = tamovox::voice::toStreamPcm(sound, pcm, error);
    if (!converted && error.empty())
        std::abort();  // a refusal always says why
    if (converted && (pcm.empty() || pcm.size() % 2 != 0 || pcm.size() / 2 > tamovox::voice::kMaxStreamFrames))
        std::abort();
    return 0;
}
