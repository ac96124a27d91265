// The longest a picture within the limits takes to decode, in the web server (its check of a
// shared picture, its scaling of a profile picture) and in the client's decoder: the worst
// pictures of each format this program can build within 4096 x 4096 and the upload's 10 MB,
// progressive JPEGs of 64 scans among them. Then the JPEG of 2,000 scans: how long the refusal
// takes, and what decoding it cost before the scans were counted. The machine's own floor is the
// first line: an ordinary 4096 x 4096 baseline JPEG.
//
//   picture_decode_bench [--runs 3]
#include "client/web/pictures.h"
#include "protocol/jpeg_scans.h"
#include "server/web/server_pictures.h"
#include "tests/support/jpeg_fixtures.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tamovox;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kUploadLimit = 10'000'000;
constexpr int kSide = 4096;

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The least of runs timings of work, in ms.
double fastest(int runs, const std::function<void()>& work)
{
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        const double start = nowMs();
        work();
        best = std::min(best, nowMs() - start);
    }
    return best;
}

Bytes encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return {data.begin(), data.end()};
}

QImage noise(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    std::uint32_t x = 2463534242u;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int i = 0; i < w; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            line[i] = 0xFF000000u | (x & 0xFFFFFF);
        }
    }
    return image;
}

QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x + y) * 255 / (w + h)));
    return image;
}

// The highest quality, from a few, whose encoding fits the upload.
Bytes largestJpegWithin(std::size_t limit, const std::function<Bytes(int)>& encodeAt)
{
    for (int quality : {95, 90, 80, 70, 60, 50, 40, 30, 20, 10}) {
        Bytes b = encodeAt(quality);
        if (!b.empty() && b.size() <= limit)
            return b;
    }
    return {};
}

// What today's image library does with bytes when nothing is counted first.
bool decodeUnchecked(const Bytes& bytes)
{
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kSide * kSide * 4 / (1024 * 1024) + 1);
    QImage image;
    return reader.read(&image);
}

struct Picture {
    std::string name;
    Bytes bytes;
    bool profile;  // a PNG or JPEG, which the form also takes
};

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::clamp(std::atoi(argv[i + 1]), 1, 20);
    using testing::progressiveJpeg;
    using testing::ScanLayout;

    std::printf("building the pictures...\n");
    std::fflush(stdout);
    const QImage big = gradient(kSide, kSide);
    std::vector<Picture> pictures;
    pictures.push_back({"floor: baseline JPEG 4096x4096, smooth", encode(big, "JPEG", 90), true});
    pictures.push_back({"baseline JPEG 4096x4096, noise", largestJpegWithin(kUploadLimit, [](int q) { return encode(noise(kSide, kSide), "JPEG", q); }), true});
    pictures.push_back({"progressive JPEG 4096x4096, 64 whole-band scans, smooth",
                        progressiveJpeg(kSide, kSide, 64, ScanLayout::WholeBands, false), true});
    pictures.push_back({"progressive JPEG 4096x4096, 64 whole-band scans, noise",
                        largestJpegWithin(kUploadLimit, [](int q) { return progressiveJpeg(kSide, kSide, 64, ScanLayout::WholeBands, true, q); }),
                        true});
    pictures.push_back({"progressive JPEG 4096x4096, 64 one-coefficient scans, smooth",
                        progressiveJpeg(kSide, kSide, 64, ScanLayout::OneCoefficient, false), true});
    pictures.push_back({"PNG 4096x4096, smooth", encode(big, "PNG"), true});
    pictures.push_back({"PNG 1600x1600, noise (the largest within 10 MB)", encode(noise(1600, 1600), "PNG"), true});
    pictures.push_back({"BMP 1825x1825, 24-bit (the largest within 10 MB)", encode(noise(1825, 1825), "BMP"), false});

    std::printf("%-64s %9s %10s %10s %10s\n", "picture", "bytes", "server", "profile", "client");
    double worst = 0;
    std::string worstName;
    for (const Picture& p : pictures) {
        if (p.bytes.empty() || p.bytes.size() > kUploadLimit) {
            std::printf("%-64s (could not be built within 10 MB)\n", p.name.c_str());
            continue;
        }
        bool accepted = true;
        const double server = fastest(runs, [&] { accepted = web::isSharedPicture(p.bytes) && accepted; });
        double profile = 0;
        if (p.profile)
            profile = fastest(runs, [&] {
                std::string error;
                accepted = web::normaliseProfilePicture(p.bytes, error).has_value() && accepted;
            });
        const double client = fastest(runs, [&] { accepted = !decodePictureBytes(p.bytes, false).isNull() && accepted; });
        std::printf("%-64s %9zu %8.0f ms %8.0f ms %8.0f ms%s\n", p.name.c_str(), p.bytes.size(), server, profile, client,
                    accepted ? "" : "  (refused)");
        for (const double t : {server, profile, client})
            if (t > worst && p.name.rfind("floor", 0) != 0) {
                worst = t;
                worstName = p.name;
            }
        std::fflush(stdout);
    }
    std::printf("worst decoding within the limits: %.0f ms (%s)\n", worst, worstName.c_str());

    // The JPEG of 2,000 scans: refused from its markers; before, decoded scan by scan.
    for (const int side : {512, 1024}) {
        const Bytes many = progressiveJpeg(side, side, 2000, ScanLayout::OneCoefficient, false);
        const double refusal = fastest(runs, [&] {
            if (web::isSharedPicture(many) || !decodePictureBytes(many, false).isNull())
                std::printf("not refused!\n");
        });
        const double counting = fastest(runs, [&] { (void)countJpegScans(many); });
        const double unchecked = fastest(1, [&] { (void)decodeUnchecked(many); });
        std::printf("JPEG %dx%d of 2,000 scans (%zu bytes): refused in %.2f ms (counting %.3f ms); decoded without "
                    "the count: %.0f ms\n",
                    side, side, many.size(), refusal, counting, unchecked);
        std::fflush(stdout);
    }
    std::printf("(decoding grows with the picture's blocks times its scans: at 4096x4096, 16 times the 1024x1024 figure)\n");
    return 0;
}
