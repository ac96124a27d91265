// How many scans a JPEG image holds, read from its markers without decoding it. A progressive
// JPEG is decoded scan by scan, each over the whole image, so thousands of tiny scans cost
// minutes on one thread; the count is known first and such a picture refused. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tamovox {

inline constexpr int kMaxJpegScans = 64;

// Whether the bytes start as a JPEG does (the start-of-image marker).
bool looksLikeJpeg(std::span<const std::uint8_t> bytes);
// The start-of-scan markers up to the end of the image, or to the end of the bytes when it is
// missing; linear in the bytes, stops counting past `atMost`.
int countJpegScans(std::span<const std::uint8_t> bytes, int atMost = kMaxJpegScans + 1);
// A JPEG with more scans than kMaxJpegScans is not to be decoded; anything else may be tried.
bool jpegScansWithinLimit(std::span<const std::uint8_t> bytes);

}  // namespace tamovox
