// The scans of a JPEG counted from its markers, as both the web server and the client do before
// decoding one: exact on progressive pictures of every size of script, whatever the entropy
// data holds (noise is full of stuffed 0xFF bytes), and bounded on truncated or foreign bytes.
#include "protocol/jpeg_scans.h"
#include "tests/support/jpeg_fixtures.h"

#include <gtest/gtest.h>

#include <climits>

namespace tamovox {
namespace {

using testing::ScanLayout;

TEST(JpegScans, CountedFromTheMarkersBeforeAnyDecoding)
{
    struct Case {
        int scans;
        ScanLayout layout;
        bool noise;
        bool withinLimit;
    } cases[] = {
        {3, ScanLayout::OneCoefficient, false, true},
        {64, ScanLayout::WholeBands, true, true},
        {65, ScanLayout::OneCoefficient, true, false},
        {2000, ScanLayout::OneCoefficient, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scans);
        const std::vector<std::uint8_t> jpeg = testing::progressiveJpeg(48, 40, c.scans, c.layout, c.noise);
        ASSERT_FALSE(jpeg.empty());
        EXPECT_TRUE(looksLikeJpeg(jpeg));
        EXPECT_EQ(countJpegScans(jpeg, INT_MAX), c.scans);
        EXPECT_EQ(jpegScansWithinLimit(jpeg), c.withinLimit);
        // Cut anywhere, it counts what is there and no more.
        const std::span<const std::uint8_t> half(jpeg.data(), jpeg.size() / 2);
        EXPECT_LE(countJpegScans(half, INT_MAX), c.scans);
    }
    const std::vector<std::uint8_t> notJpeg = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_FALSE(looksLikeJpeg(notJpeg));
    EXPECT_TRUE(jpegScansWithinLimit(notJpeg)) << "other formats have their own checks";
    const std::vector<std::uint8_t> markersOnly = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xDA, 0x00};
    EXPECT_EQ(countJpegScans(markersOnly), 0) << "a scan header cut short";
}

}  // namespace
}  // namespace tamovox
