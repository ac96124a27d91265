#include "pictures.h"

#include "http_client.h"

#include "protocol/jpeg_scans.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>

#include <cstring>

namespace tamovox {

namespace {
constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Enough for one 4096 x 4096 ARGB32 frame and no more.
constexpr int kAllocationLimitMb = 4096 * 4096 * 4 / (1024 * 1024) + 1;

bool withinCap(const QSize& size)
{
    return size.isValid() && size.width() > 0 && size.height() > 0 && size.width() <= kMaxPictureSide &&
           size.height() <= kMaxPictureSide;
}

QImage decodeFromResponse(std::size_t length, bool pngOnly)
{
    if (length == 0)
        return {};
    ResponseHold hold;
    const char* buffer = responseBuffer();
    if (!buffer)
        return {};
    return decodePictureBytes({reinterpret_cast<const std::uint8_t*>(buffer), length}, pngOnly);
}
}  // namespace

QImage decodePictureBytes(std::span<const std::uint8_t> bytes, bool pngOnly)
{
    if (bytes.empty())
        return {};
    if (pngOnly && (bytes.size() < sizeof kPngSignature || std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0))
        return {};
    // The memory stream owns its copy: the response buffer may be reused once we return.
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    QImageReader reader(&stream, pngOnly ? QByteArray("png") : QByteArray());
    reader.setAllocationLimit(kAllocationLimitMb);
    // What the web server takes, and nothing the image library's other plug-ins would read.
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg" && format != "bmp" && format != "gif")
        return {};
    if (!withinCap(reader.size()))
        return {};
    // Every scan of a progressive JPEG is a pass over the whole picture: counted before decoding.
    if (format == "jpeg" && !jpegScansWithinLimit(bytes))
        return {};
    QImage frame;
    if (!reader.read(&frame) || frame.isNull() || !withinCap(frame.size()))
        return {};
    QImage picture(frame.size(), QImage::Format_ARGB32);
    picture.fill(0xFF000000);
    QPainter painter(&picture);
    painter.drawImage(0, 0, frame);
    painter.end();
    return picture;
}

QImage decodePng(std::size_t length) { return decodeFromResponse(length, /*pngOnly=*/true); }
QImage decodeAnyImage(std::size_t length) { return decodeFromResponse(length, /*pngOnly=*/false); }

}  // namespace tamovox
