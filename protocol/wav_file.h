// Reading of 16-bit PCM WAV files (the start chime, test fixtures, streams). Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tamovox {

struct WavSound {
    int sampleRate = 0;             // frames per second
    int channels = 0;               // interleaved
    std::vector<std::int16_t> samples;
};

// Where a WAV file's samples are: its format and the byte range of its data chunk.
struct WavLayout {
    int sampleRate = 0;
    int channels = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataBytes = 0;
};

// Finds the format and the data chunk from the file's first bytes (head) and its whole size:
// the data chunk must start within head, and lie within the file. False for anything but
// 16-bit linear PCM.
bool parseWavLayout(std::span<const std::uint8_t> head, std::uint64_t fileSize, WavLayout& out);
// Little-endian 16-bit samples from bytes (an odd last byte is ignored), appended to out.
void appendWavSamples(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out);

// Parses a RIFF/WAVE image holding 16-bit linear PCM; false for anything else.
bool parseWav(std::span<const std::uint8_t> bytes, WavSound& out);
bool readWavFile(const std::string& path, WavSound& out);

}  // namespace tamovox
