/*
 * Reads 16-bit PCM WAV sound. parseWavLayout walks the RIFF chunks in the first bytes of a file of
 * fileSize bytes, requires "fmt " before "data", and gives the data chunk's offset and size.
 * parseWav hands it the whole file and converts the data with appendWavSamples, and readWavFile
 * loads a file into memory for parseWav.
 */
#include "wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace tamovox {

namespace {
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
}  // namespace

bool parseWavLayout(std::span<const std::uint8_t> head, std::uint64_t fileSize, WavLayout& out)
{
    if (head.size() < 12 || head.size() > fileSize || std::memcmp(head.data(), "RIFF", 4) != 0 ||
        std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    std::size_t pos = 12;
    while (pos + 8 <= head.size()) {
        const std::uint8_t* chunk = head.data() + pos;
        const std::uint32_t size = le32(chunk + 4);
        const std::size_t body = pos + 8;
        // Written as a subtraction so body + size cannot overflow; the chunk is checked against
        // the file, not the head.
        if (size > fileSize - body)
            return false;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below end at body offset 16, so a shorter or cut-off format body is
            // refused.
            if (size < 16 || size > head.size() - body)
                return false;
            const std::uint16_t tag = le16(chunk + 8);
            out.channels = le16(chunk + 10);
            out.sampleRate = static_cast<int>(le32(chunk + 12));
            const std::uint16_t bits = le16(chunk + 22);
            if (tag != 1 || bits != 16 || out.channels < 1 || out.channels > 8 || out.sampleRate < 1000 || out.sampleRate > 192000)
                return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return false;
            out.dataOffset = body;
            out.dataBytes = size;
            return true;
        }
        // Example: a 17-byte chunk body puts the next header at body + 18.
        pos = body + size + (size & 1);  // chunks are padded to even sizes
    }
    return false;
}

void appendWavSamples(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out)
{
    const std::size_t first = out.size();
    // A trailing odd byte is dropped: 7 bytes give 3 samples, appended after any already in out.
    out.resize(first + bytes.size() / 2);
    for (std::size_t i = first; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(le16(bytes.data() + 2 * (i - first)));
}

bool parseWav(std::span<const std::uint8_t> bytes, WavSound& out)
{
    WavLayout layout;
    if (!parseWavLayout(bytes, bytes.size(), layout))
        return false;
    out.sampleRate = layout.sampleRate;
    out.channels = layout.channels;
    // Cleared first because appendWavSamples appends.
    out.samples.clear();
    appendWavSamples(bytes.subspan(layout.dataOffset, layout.dataBytes), out.samples);
    return true;
}

bool readWavFile(const std::string& path, WavSound& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseWav(bytes, out);
}

}  // namespace tamovox
