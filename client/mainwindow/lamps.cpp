/*
 * Loads the six coloured lamp bitmaps from the lamp container into shared().skin.lamps, sets every
 * lamp to its starting colour, and draws single lamps. loadLampBitmaps reads the file with
 * readContainer, looks up each colour's member by the file name in kLampNames and converts it with
 * toImage. drawLamp then draws those images inside a cell sized to the largest of them.
 */
#include "lamps.h"

#include "client/core/shared_state.h"
#include "client/imaging/draw_helpers.h"
#include "client/imaging/colours.h"
#include "lamp_container.h"


#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace tamovox {

namespace {

struct LampName {
    Lamp colour;
    const char* file;
};
constexpr LampName kLampNames[] = {
    {Lamp::Red, "LedRed.bmp"}, {Lamp::Green, "LedGreen.bmp"}, {Lamp::Blue, "LedBlue.bmp"},
    {Lamp::DarkRed, "LedDarkRed.bmp"}, {Lamp::DarkBlue, "LedDarkBlue.bmp"}, {Lamp::Yellow, "LedYellow.bmp"},
};
constexpr std::size_t kMaxContainerBytes = 4 * 1024 * 1024;

// LampBitmap pixels are already 0xAARRGGBB words, the word layout of Format_ARGB32, so each row is
// copied straight into its scanline.
QImage toImage(const LampBitmap& bitmap)
{
    QImage image(bitmap.width, bitmap.height, QImage::Format_ARGB32);
    for (int y = 0; y < bitmap.height; ++y)
        std::copy_n(bitmap.pixels.data() + static_cast<std::size_t>(y) * bitmap.width, bitmap.width,
                    reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
    return image;
}

void setLampDefaults()
{
    LampStates& lamps = shared().lamps;
    for (LinkLamp* lamp : {&lamps.peer, &lamps.transmit, &lamps.tcp, &lamps.voiceLink, &lamps.supervisorLink, &lamps.https})
        *lamp = Lamp::Blue;
    for (auto& lamp : lamps.errorLevel)
        lamp = Lamp::DarkBlue;
    for (auto& lamp : lamps.activity)
        lamp = Lamp::Blue;
    shared().layout.networkRing = {375, 335, 480, 440};
}

// The whole file, or nothing when it cannot be read or is larger than any real container.
std::vector<std::uint8_t> readContainer(const std::string& path)
{
    // The file is opened at its end so tellg gives the size, and seekg(0) rewinds before the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    if (size <= 0 || static_cast<std::size_t>(size) > kMaxContainerBytes)
        return {};
    std::vector<std::uint8_t> file(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(file.data()), size))
        return {};
    return file;
}

}  // namespace

void loadLampBitmaps(const std::string& path)
{
    // Every image is cleared first, so a missing file or a bad directory leaves all colours empty
    // instead of keeping older bitmaps.
    for (QImage& lamp : shared().skin.lamps)
        lamp = QImage();
    const std::vector<std::uint8_t> file = readContainer(path);
    if (auto entries = parseLampDirectory(file)) {
        for (const LampName& lamp : kLampNames) {
            const LampEntry* entry = findLampEntry(*entries, lamp.file);
            auto bitmap = entry ? decodeLampMember(file, *entry) : std::nullopt;
            shared().skin.lamps[lampBitmapIndex(lamp.colour)] = bitmap ? toImage(*bitmap) : QImage();
        }
    }
    // The lamp states are reset whether or not any bitmap loaded.
    setLampDefaults();
}

Rect drawLamp(QImage& target, Lamp state, int x, int y, std::uint32_t background)
{
    const auto& lamps = shared().skin.lamps;
    QSize cell;
    // The cell takes the largest width and height over all lamp images, so every colour clears the
    // same area. With no images loaded, nothing is drawn and an empty Rect is returned.
    for (const QImage& lamp : lamps)
        cell = cell.expandedTo(lamp.size());
    if (cell.isEmpty())
        return {};
    const QRect area = QRect(QPoint(x, y), cell).intersected(target.rect());
    const std::uint32_t fill = colourFromRef(background).rgb();
    std::uint8_t* bits = target.bits();
    // This writes whole 32-bit words, so target must have four bytes per pixel, as the main
    // window's RGB32 canvas has. The area is clipped to the image before writing.
    for (int row = area.top(); row <= area.bottom(); ++row)
        std::fill_n(reinterpret_cast<std::uint32_t*>(bits + row * target.bytesPerLine()) + area.left(), area.width(), fill);
    const std::size_t index = lampBitmapIndex(state);
    if (state != Lamp::Off && index < lamps.size())
        drawTransparent(target, lamps[index], x, y);
    return {x, y, x + cell.width(), y + cell.height()};
}

}  // namespace tamovox
