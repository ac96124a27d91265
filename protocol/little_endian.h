// Little-endian reads from byte buffers, for the file formats the client and servers parse.
// The caller has checked the bytes are there. Any thread.
#pragma once

#include <cstdint>

namespace tamovox {

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

}  // namespace tamovox
