// JPEG pictures made here with libjpeg for the tests and benchmarks of picture decoding:
// progressive ones with as many scans as asked.
#pragma once

#include <cstdint>
#include <vector>

namespace tamovox::testing {

enum class ScanLayout {
    OneCoefficient,  // each AC scan one coefficient of one component: up to 2,112 scans
    WholeBands,      // each AC scan all 63 coefficients of one component: the most work per scan
};

// A width x height colour JPEG (noise when asked, else a smooth gradient) with `scans` scans,
// at least 3 (the DC of each component) and at most what the layout allows; empty when libjpeg
// refuses.
std::vector<std::uint8_t> progressiveJpeg(int width, int height, int scans, ScanLayout layout, bool noise,
                                          int quality = 90);

}  // namespace tamovox::testing
