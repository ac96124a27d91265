/*
 * Counts a JPEG's scans from its marker segments without decoding it. countJpegScans jumps over
 * length-prefixed segments and, after each start-of-scan header, uses skipEntropyData to reach the
 * next real marker. jpegScansWithinLimit passes bytes that are not a JPEG and refuses a JPEG past
 * kMaxJpegScans.
 */
#include "jpeg_scans.h"

namespace tamovox {

namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kTemporary = 0x01;

bool isRestart(std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// The position of the next marker after a scan's entropy-coded data starting at pos: stuffed
// zeros and restart markers belong to the data.
std::size_t skipEntropyData(std::span<const std::uint8_t> b, std::size_t pos)
{
    // Stops one byte short so b[pos + 1] is readable; data running to the end returns b.size().
    while (pos + 1 < b.size()) {
        if (b[pos] != kMarker) {
            ++pos;
            continue;
        }
        const std::uint8_t next = b[pos + 1];
        // FF 00 is a stuffed data byte and FF D0..D7 a restart, so both pairs stay inside the
        // scan.
        if (next == 0x00 || isRestart(next)) {
            pos += 2;
            continue;
        }
        if (next == kMarker) {  // fill before a marker
            ++pos;
            continue;
        }
        return pos;
    }
    return b.size();
}

}  // namespace

bool looksLikeJpeg(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 3 && bytes[0] == kMarker && bytes[1] == kStartOfImage && bytes[2] == kMarker;
}

int countJpegScans(std::span<const std::uint8_t> b, int atMost)
{
    int scans = 0;
    std::size_t pos = 2;
    while (pos + 1 < b.size() && scans < atMost) {
        if (b[pos] != kMarker) {
            ++pos;  // garbage between markers: the decoder skips it too
            continue;
        }
        const std::uint8_t marker = b[pos + 1];
        if (marker == kMarker) {
            ++pos;
            continue;
        }
        pos += 2;
        if (marker == kEndOfImage)
            break;
        if (marker == kTemporary || isRestart(marker) || marker == 0x00)
            continue;
        if (pos + 2 > b.size())
            break;
        // Big-endian length that counts its own two bytes: FF DA 00 0C moves pos 12 bytes on to
        // the entropy data; a length below 2 is malformed.
        const std::size_t length = static_cast<std::size_t>(b[pos] << 8 | b[pos + 1]);
        if (length < 2)
            break;
        pos += length;
        if (marker == kStartOfScan) {
            ++scans;
            pos = skipEntropyData(b, pos);
        }
    }
    return scans;
}

bool jpegScansWithinLimit(std::span<const std::uint8_t> bytes)
{
    // With the default atMost of 65, an image with 64 scans passes and one with 65 is refused.
    return !looksLikeJpeg(bytes) || countJpegScans(bytes) <= kMaxJpegScans;
}

}  // namespace tamovox
