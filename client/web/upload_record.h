// The upload record: a picture file, its name, its size and the channel in one fixed buffer of
// 10,000,268 bytes, sent whole as the body of the upload. Web worker only: it alone fills and
// sends the record.
#pragma once

#include "client/core/shared_state.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tamovox {

inline constexpr std::size_t kUploadDataBytes = 10'000'000;         // the file's bytes from offset 0
inline constexpr std::size_t kUploadNameOffset = kUploadDataBytes;  // Windows-1252, zero-terminated
inline constexpr std::size_t kUploadNameBytes = 256;
inline constexpr std::size_t kUploadSizeOffset = 10'000'256;        // int32 LE: bytes of the file
inline constexpr std::size_t kUploadNameLengthOffset = 10'000'260;  // int32 LE: bytes of the name
inline constexpr std::size_t kUploadChannelOffset = 10'000'264;     // int32 LE: channel index
inline constexpr std::size_t kUploadPathBytes = 200;  // longest path in Windows-1252, terminator included

using UploadRecordSpan = std::span<std::uint8_t, kUploadRecordBytes>;

enum class UploadFill {
    Filled,
    PathTooLong,  // the path needs more than 200 bytes in Windows-1252
    TooLarge,     // 10,000,000 bytes or more, or no regular file to open: the size message is due
    Unreadable,   // empty, or the read failed
};

// Reads the file at path (as the file system spells it) into the record's data area and writes
// the other fields (writeUploadRecordFields). On anything but Filled the record is not to be sent.
UploadFill fillUploadRecord(UploadRecordSpan record, const std::string& path, int channel);

// Everything but the file's bytes: zeroes the data area past fileSize, so no earlier, longer
// file leaves its tail in the body; the final component of path in Windows-1252, a character it
// lacks becoming '?', zero-padded, with its true length; fileSize and channel.
void writeUploadRecordFields(UploadRecordSpan record, std::size_t fileSize, std::string_view path, int channel);

// The record, allocated zeroed on first use and kept for the life of the process; null when the
// memory cannot be had.
std::uint8_t* uploadRecord();

}  // namespace tamovox
