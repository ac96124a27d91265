/*
 * Builds the upload body in one process-wide buffer. fillUploadRecord checks the path and reads a
 * regular file into the data area, then calls writeUploadRecordFields for the name, size and
 * channel fields, which are little-endian int32s. uploadRecord allocates that buffer once and
 * hands out the same pointer each time. A refusal returns before the fields are written, so the
 * record is complete only after Filled.
 */
#include "upload_record.h"

#include "protocol/windows1252.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

namespace tamovox {

namespace {

void putInt32Le(std::uint8_t* at, std::int32_t value)
{
    // Goes through uint32, so a negative channel is written as its two's complement; 1234 (0x04D2)
    // becomes D2 04 00 00.
    const auto v = static_cast<std::uint32_t>(value);
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at[2] = static_cast<std::uint8_t>(v >> 16);
    at[3] = static_cast<std::uint8_t>(v >> 24);
}

std::string_view finalComponent(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    // Everything after the last '/', the whole path when there is none, and empty when the path
    // ends in '/'.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Closes a descriptor when it leaves scope, on every return of fillUploadRecord; a negative
// descriptor from a failed open is not closed. Copying is deleted so no descriptor is closed
// twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

UploadFill fillUploadRecord(UploadRecordSpan record, const std::string& path, int channel)
{
    // One byte is kept for the terminator: a path of 199 bytes in Windows-1252 passes, and one of
    // 200 is refused.
    if (utf8ToWindows1252(path).size() + 1 > kUploadPathBytes)
        return UploadFill::PathTooLong;
    // Non-blocking so that a named pipe chosen by mistake cannot hold the worker at its opening.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // A failed open or fstat, a directory or device, and a file of 10,000,000 bytes or more all
    // come back as TooLarge.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size >= static_cast<off_t>(kUploadDataBytes))
        return UploadFill::TooLarge;
    std::size_t total = 0;
    // Reads until end of file or a full data area; EINTR retries the read.
    while (total < kUploadDataBytes) {
        const ssize_t n = ::read(file.get(), record.data() + total, kUploadDataBytes - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return UploadFill::Unreadable;
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    // Grown since its size was read: it no longer fits.
    if (total >= kUploadDataBytes)
        return UploadFill::TooLarge;
    if (total == 0)
        return UploadFill::Unreadable;
    writeUploadRecordFields(record, total, path, channel);
    return UploadFill::Filled;
}

void writeUploadRecordFields(UploadRecordSpan record, std::size_t fileSize, std::string_view path, int channel)
{
    // Clamped so that the zeroing below starts inside the data area.
    fileSize = std::min(fileSize, kUploadDataBytes - 1);
    std::memset(record.data() + fileSize, 0, kUploadDataBytes - fileSize);
    std::uint8_t* name = record.data() + kUploadNameOffset;
    std::memset(name, 0, kUploadNameBytes);
    const std::string encoded = utf8ToWindows1252(finalComponent(path));
    // At most 255 bytes, so the zero-filled name area keeps a terminator; the length written is
    // the number of bytes copied.
    const std::size_t nameLength = std::min(encoded.size(), kUploadNameBytes - 1);
    std::memcpy(name, encoded.data(), nameLength);
    putInt32Le(record.data() + kUploadSizeOffset, static_cast<std::int32_t>(fileSize));
    putInt32Le(record.data() + kUploadNameLengthOffset, static_cast<std::int32_t>(nameLength));
    putInt32Le(record.data() + kUploadChannelOffset, channel);
}

std::uint8_t* uploadRecord()
{
    static std::once_flag once;
    // The lambda runs once per process, so a failed allocation is not tried again.
    std::call_once(once, [] {
        if (!shared().web.uploadRecord)
            shared().web.uploadRecord = new (std::nothrow) std::uint8_t[kUploadRecordBytes]();
    });
    return shared().web.uploadRecord;
}

}  // namespace tamovox
