// Any bytes as a JPEG whose scans are counted before decoding, by the web server and the client:
// the count never reads past the bytes, and never exceeds the start-of-scan markers they hold.
#include "protocol/jpeg_scans.h"

#include <climits>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    int markers = 0;
    for (std::size_t i = 0; i + 1 < size; ++i)
        markers += data[i] == 0xFF && data[i + 1] == 0xDA;
    const int scans = tamovox::countJpegScans(bytes, INT_MAX);
    if (scans < 0 || scans > markers || tamovox::countJpegScans(bytes) > tamovox::kMaxJpegScans + 1)
        std::abort();
    (void)tamovox::jpegScansWithinLimit(bytes);
    return 0;
}
