// The upload record as the web worker fills it from real files: the fields, the limits, names
// outside the code page, and no tail of an earlier, longer file.
#include "client/web/image_exchange.h"
#include "client/web/upload_record.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tamovox {
namespace {

std::int32_t int32At(const std::vector<std::uint8_t>& record, std::size_t offset)
{
    return static_cast<std::int32_t>(record[offset] | record[offset + 1] << 8 | record[offset + 2] << 16 |
                                     static_cast<std::uint32_t>(record[offset + 3]) << 24);
}

// A file of size bytes, each the given value; a sparse one (zeros) when value is 0.
std::string makeFile(const std::string& folder, const std::string& name, std::size_t size, std::uint8_t value)
{
    const std::string path = folder + "/" + name;
    if (value == 0) {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
            ADD_FAILURE() << "cannot make " << path;
        ::close(fd);
    } else {
        std::ofstream(path, std::ios::binary) << std::string(size, static_cast<char>(value));
    }
    return path;
}

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(UploadRecord, FilledFromFilesInTurn)
{
    const QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const std::string folder = temporary.path().toStdString();
    // The path limit counts Windows-1252 bytes, one per "é" (two in UTF-8): a folder of them and a
    // file of them make a path of 199 bytes, just within the limit with its terminator.
    const std::string accents = folder + "/" + repeated("é", 100);
    std::filesystem::create_directory(accents);
    const std::size_t fileAccents = 199 - (folder.size() + 1 + 100 + 1) - std::string("x.gif").size();
    const std::string accentedName = std::string("x").append(repeated("é", fileAccents)).append(".gif");
    const std::string tooLongName(200 - folder.size() - 1, 'p');
    struct Case {
        const char* label;
        std::string path;
        int channel;
        UploadFill fill;
        std::size_t size = 0;      // the size field, for Filled
        std::uint8_t value = 0;    // every byte of the file
        std::string name = {};     // the name field, Windows-1252
    } cases[] = {
        {"a 1,000-byte file", makeFile(folder, "long.png", 1000, 0xAB), 5, UploadFill::Filled, 1000, 0xAB,
         "long.png"},
        {"a 10-byte file after it: the old tail is zeroed", makeFile(folder, "photo.png", 10, 0x11), 3,
         UploadFill::Filled, 10, 0x11, "photo.png"},
        {"9,999,999 bytes are sent", makeFile(folder, "big.bmp", 9'999'999, 0), 1, UploadFill::Filled,
         9'999'999, 0, "big.bmp"},
        {"10,000,000 bytes are refused", makeFile(folder, "huge.bmp", 10'000'000, 0), 1, UploadFill::TooLarge},
        {"an empty file", makeFile(folder, "empty.png", 0, 0), 1, UploadFill::Unreadable},
        {"a file that is not there", folder + "/missing.png", 1, UploadFill::TooLarge},
        {"a folder", folder, 1, UploadFill::TooLarge},
        {"characters outside the code page become '?'", makeFile(folder, "Ωmega été ✓.png", 4, 0x22), 10,
         UploadFill::Filled, 4, 0x22, "?mega \xE9t\xE9 ?.png"},
        {"a path of 199 bytes in the code page", makeFile(accents, accentedName, 2, 0x33), 7, UploadFill::Filled, 2,
         0x33, std::string("x").append(repeated("\xE9", fileAccents)).append(".gif")},
        {"a path of 200 bytes", makeFile(folder, tooLongName, 2, 0x33), 7, UploadFill::PathTooLong},
    };
    std::vector<std::uint8_t> record(kUploadRecordBytes, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(fillUploadRecord(UploadRecordSpan(record.data(), record.size()), c.path, c.channel), c.fill);
        if (c.fill != UploadFill::Filled)
            continue;
        EXPECT_EQ(int32At(record, kUploadSizeOffset), static_cast<std::int32_t>(c.size));
        EXPECT_EQ(std::count(record.begin(), record.begin() + c.size, c.value), static_cast<std::ptrdiff_t>(c.size));
        EXPECT_EQ(std::count(record.begin() + c.size, record.begin() + kUploadDataBytes, 0),
                  static_cast<std::ptrdiff_t>(kUploadDataBytes - c.size))
            << "the data area past the file is not all zero";
        const char* name = reinterpret_cast<const char*>(record.data() + kUploadNameOffset);
        const std::size_t nameLength = strnlen(name, kUploadNameBytes);
        EXPECT_EQ(std::string(name, nameLength), c.name);
        EXPECT_EQ(int32At(record, kUploadNameLengthOffset), static_cast<std::int32_t>(nameLength)) << "length field";
        EXPECT_EQ(std::count(record.begin() + kUploadNameOffset + nameLength, record.begin() + kUploadSizeOffset, 0),
                  static_cast<std::ptrdiff_t>(kUploadNameBytes - nameLength));
        EXPECT_EQ(int32At(record, kUploadChannelOffset), c.channel);
    }
    // The last four bytes carry the channel, low byte first.
    ASSERT_EQ(fillUploadRecord(UploadRecordSpan(record.data(), record.size()), cases[1].path, 3), UploadFill::Filled);
    EXPECT_EQ(std::vector<std::uint8_t>(record.end() - 4, record.end()), (std::vector<std::uint8_t>{3, 0, 0, 0}));
}

TEST(UploadRecord, SizeMessageAsUsersKnowIt)
{
    EXPECT_EQ(sizeWarningText(), "Fichier superieur a la taille maximale du myRingBuffer\nMaximum =  10000000 octets");
}

}  // namespace
}  // namespace tamovox
