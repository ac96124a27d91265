// The skin generator's lamp container is read back by the client's own parser.
#include "client/mainwindow/lamp_container.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(SkinReadback, GeneratedLampContainerHoldsSixLamps)
{
    // TAMOVOX_SKIN_DIR is a string literal joined at compile time with the file name.
    std::ifstream in(TAMOVOX_SKIN_DIR "/mini_leds.bmf", std::ios::binary);
    ASSERT_TRUE(in);
    // The extra parentheses keep this a variable holding the whole file rather than a function
    // declaration.
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto entries = tamovox::parseLampDirectory(file);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 6u);
    for (const char* name : {"LedRed.bmp", "LedDarkRed.bmp", "LedGreen.bmp", "LedYellow.bmp", "LedBlue.bmp", "LedDarkBlue.bmp"}) {
        SCOPED_TRACE(name);
        const tamovox::LampEntry* entry = tamovox::findLampEntry(*entries, name);
        ASSERT_NE(entry, nullptr);
        const auto lamp = tamovox::decodeLampMember(file, *entry);
        ASSERT_TRUE(lamp);
        EXPECT_EQ(lamp->width, 14);
        EXPECT_EQ(lamp->height, 14);
        // Pixels are row-major, 14 to a row: index 0 is the top-left corner, and 7 * 14 + 7 = 105
        // is the centre.
        EXPECT_EQ(lamp->pixels[0], 0xFF000000u) << "corners stay black, the transparent key";
        EXPECT_NE(lamp->pixels[7 * 14 + 7], 0xFF000000u) << "the lamp itself is drawn";
    }
}

TEST(SkinReadback, EveryBitmapTheClientOpensIsThere)
{
    const char* files[] = {"0.bmp", "1.bmp", "10.bmp", "btn-fleche.bmp", "btn-param.bmp", "doc_img.bmp",
                           "synthe_1.bmp", "vu_meter_2.bmp", "electron-animation.gif", "chimes.wav"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        std::ifstream in(std::string(TAMOVOX_SKIN_DIR "/") + file, std::ios::binary);
        // The file opened and holds at least one byte.
        EXPECT_TRUE(in && in.peek() != EOF);
    }
}

}  // namespace
