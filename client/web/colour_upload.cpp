/*
 * Packs a colour and an account number into a fixed 20-byte record of five little-endian 32-bit
 * fields and posts it. For example, colour 0x00336699 gives the fields 1, 0x99, 0x66, 0x33 and the
 * account.
 */
#include "colour_upload.h"

namespace tamovox {

namespace {

// Writes the low byte first whatever the host's byte order.
void putInt32Le(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::array<std::uint8_t, kColourRecordBytes> buildColourRecord(std::uint32_t colour, std::uint16_t account)
{
    std::array<std::uint8_t, kColourRecordBytes> record{};
    // The top byte of colour is dropped; only its three low bytes are sent.
    const std::uint32_t fields[] = {1, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, account};
    for (std::size_t i = 0; i < std::size(fields); ++i)
        putInt32Le(record.data() + 4 * i, fields[i]);
    return record;
}

HttpResult uploadColour(std::uint32_t colour, std::uint16_t account)
{
    const auto record = buildColourRecord(colour, account);
    return httpPost(kColourUploadPath, record.data(), record.size());
}

}  // namespace tamovox
