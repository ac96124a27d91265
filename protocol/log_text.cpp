/*
 * Escapes text for a log one UTF-8 sequence at a time. decodeUtf8 gives each sequence's length and
 * code point, and escapeLogText copies the sequence or writes an escape. A byte that starts no
 * valid sequence is written as \xHH and passed alone, so decoding resumes at the next byte.
 */
#include "log_text.h"

#include <cstdint>
#include <cstdio>

namespace tamovox {

namespace {

// Length of the UTF-8 sequence starting at text[i] and its code point; 0 when it is not one.
std::size_t decodeUtf8(std::string_view text, std::size_t i, std::uint32_t& codePoint)
{
    // Cast so bytes read as 0..255 whether char is signed or not.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead < 0x80)
        return codePoint = lead, 1;
    // Leads 110xxxxx, 1110xxxx and 11110xxx start 2, 3 and 4 bytes; a continuation byte or F8..FF
    // is no lead.
    if ((lead & 0xE0) == 0xC0)
        length = 2, codePoint = lead & 0x1F, lowest = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, codePoint = lead & 0x0F, lowest = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, codePoint = lead & 0x07, lowest = 0x10000;
    else
        return 0;
    // A sequence cut off by the end of the text is escaped byte by byte.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, length 2; C0 80 gives 0, below 0x80, so it
        // is overlong and refused.
        codePoint = codePoint << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    if (codePoint < lowest || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        return 0;
    return length;
}

bool isInvisibleControl(std::uint32_t c)
{
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string escapeLogText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    char hex[12];
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t c = 0;
        const std::size_t length = decodeUtf8(text, i, c);
        if (length == 0) {
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += hex;
            ++i;
            continue;
        }
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            out += hex;
        } else if (isInvisibleControl(c)) {
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
            out += hex;
        } else {
            // The original bytes are copied, not re-encoded.
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace tamovox
