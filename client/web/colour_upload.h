// The background colour sent to the web server, which hands it back as BACKGROUND in params.xml
// at the next login. Blocking: run it on the web worker, never on the main thread.
#pragma once

#include "http_client.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tamovox {

inline constexpr std::size_t kColourRecordBytes = 20;
inline constexpr const char* kColourUploadPath = "/users/params.php";

// Five little-endian int32: 1, red, green, blue (from a colour reference, red in the low byte)
// and the account number. Pure.
std::array<std::uint8_t, kColourRecordBytes> buildColourRecord(std::uint32_t colour, std::uint16_t account);

// Posts the record; the status is read and not acted upon (a failure only writes its line).
HttpResult uploadColour(std::uint32_t colour, std::uint16_t account);

}  // namespace tamovox
