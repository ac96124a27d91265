/*
 * Builds and parses the voice network's datagrams. Each builder writes into a span of fixed size
 * and returns how many bytes to send, and 16-bit account and talker numbers go little-endian at
 * offsets 3 and 4 throughout. Parsers sort received bytes by type byte and size: the client's and
 * control port's datagrams in parseClientDatagram and parseControlRequest, and the server's in
 * parseReceivedVoice, parseListReply and parseStatusReply. Builders and parsers meet on the same
 * offsets, such as the Opus length at byte 5 and the status code at byte 2.
 */
#include "datagrams.h"

#include <algorithm>
#include <cstring>

namespace tamovox {

namespace {

constexpr char kHelloText[] = "T.WIN";
// Copied without its terminator; its first byte doubles as the variant letter at byte 9.
constexpr char kPresenceNText[] = "NWIN.PSEUDO.WIN.";  // 16 bytes
constexpr char kVoiceAppText[] = "WIN-APP-Radio";      // 13 bytes
constexpr char kDeviceIdFallback[] = "DEVICE.ID";       // 9 bytes
// A machine identifier is used only when it has exactly this many characters.
constexpr std::size_t kMachineIdDigits = 16;

void putWord(std::uint8_t* p, std::uint16_t value)
{
    // Low byte first: 19704 (0x4CF8) is written F8 4C.
    p[0] = static_cast<std::uint8_t>(value & 0xFF);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::size_t buildHello(std::span<std::uint8_t, kHelloBytes> out)
{
    std::memset(out.data(), 0, out.size());
    // Only the five characters of the text are copied; every byte after them stays zero.
    std::memcpy(out.data(), kHelloText, 5);
    return kHelloBytes;
}

std::size_t buildControlHello(std::span<std::uint8_t, kControlHelloBytes> out)
{
    // The first and last kHelloBytes are each a full hello.
    buildHello(out.first<kHelloBytes>());
    buildHello(out.last<kHelloBytes>());
    return kControlHelloBytes;
}

std::size_t buildPresence(std::span<std::uint8_t, kPresenceBufferBytes> out, PresenceVariant variant,
                          std::uint16_t accountNumber, const char* machineId, const char* version)
{
    std::uint8_t* p = out.data();
    // Common head: type, '.', zero, account at 3 and 4, and zeroes at 5 to 8; byte 9 is the
    // variant letter that parseClientDatagram reads.
    p[0] = kTypePresence;
    p[1] = '.';
    p[2] = 0;
    putWord(p + 3, accountNumber);
    std::memset(p + 5, 0, 4);
    switch (variant) {
    case PresenceVariant::N:
        std::memcpy(p + 9, kPresenceNText, 16);
        p[25] = 0;
        return kPresenceNBytes;
    case PresenceVariant::D:
        p[9] = 'D';
        // A 16-digit id fills bytes 10 to 25 with a zero at 26; any other length, or no id, falls
        // back to the 9-byte fallback text with its zero at 19.
        if (machineId && std::strlen(machineId) == kMachineIdDigits) {
            std::memcpy(p + 10, machineId, kMachineIdDigits);
            p[26] = 0;
            return kPresenceDBytes;
        }
        std::memcpy(p + 10, kDeviceIdFallback, 9);
        p[19] = 0;
        return kPresenceDFallbackBytes;
    case PresenceVariant::V:
        break;
    }
    // Characters 0, 2 and 4 of "0.7.9": a shorter text gives zero bytes, never a read past it.
    const std::size_t versionLength = version ? std::strlen(version) : 0;
    // For version "0.7.9" bytes 10 to 12 are '0', '7' and '9'; for "0.7" only '0' and '7' come and
    // byte 12 is zero.
    p[9] = 'V';
    p[10] = versionLength > 0 ? static_cast<std::uint8_t>(version[0]) : 0;
    p[11] = versionLength > 2 ? static_cast<std::uint8_t>(version[2]) : 0;
    p[12] = versionLength > 4 ? static_cast<std::uint8_t>(version[4]) : 0;
    p[13] = 0x02;
    return kPresenceVBytes;
}

void writeVoiceHeader(std::span<std::uint8_t, kVoiceDatagramBytes> out, std::uint8_t sequence,
                      std::uint16_t accountNumber)
{
    std::uint8_t* p = out.data();
    // Header of the client's voice datagram: type, sequence, zero, account, zero, 'N', the 13-byte
    // application text at 7 to 19, and zeroes at 20 to 23.
    p[0] = kTypeVoice;
    p[1] = sequence;
    p[2] = 0;
    putWord(p + 3, accountNumber);
    p[5] = 0;
    p[6] = 'N';
    std::memcpy(p + 7, kVoiceAppText, 13);
    std::memset(p + 20, 0, 4);
}

std::size_t buildVoice(std::span<std::uint8_t, kVoiceDatagramBytes> out, std::uint8_t sequence,
                       std::uint16_t accountNumber, const std::int16_t* block)
{
    writeVoiceHeader(out, sequence, accountNumber);
    // block must hold kVoicePayloadBytes bytes; a null block sends silence as zeroes.
    if (block)
        std::memcpy(out.data() + kVoicePayloadOffset, block, kVoicePayloadBytes);
    else
        std::memset(out.data() + kVoicePayloadOffset, 0, kVoicePayloadBytes);
    return kVoiceDatagramBytes;
}

std::size_t buildListRequest(std::span<std::uint8_t, kRequestBytes> out)
{
    out[0] = kTypeList;
    out[1] = 0;
    out[2] = 0;
    return kRequestBytes;
}

std::size_t buildStatusRequest(std::span<std::uint8_t, kRequestBytes> out)
{
    out[0] = kTypeVoice;
    // Same type byte as voice; on the control port parseControlRequest reads this first byte as
    // Status.
    out[1] = 0x01;
    out[2] = 0;
    return kRequestBytes;
}

std::size_t buildServerVoice(std::span<std::uint8_t, kVoiceDatagramBytes> out, std::uint8_t type,
                             std::uint8_t sequence, std::uint16_t talkerId,
                             std::span<const std::uint8_t> payload)
{
    std::uint8_t* p = out.data();
    std::memset(p, 0, kVoiceHeaderBytes);
    p[0] = type;
    p[1] = sequence;
    putWord(p + 3, talkerId);
    // With no payload the datagram is header-only, flagged as silence and kVoiceHeaderBytes long.
    if (payload.empty()) {
        p[7] = kContentSilence;
        return kVoiceHeaderBytes;
    }
    p[7] = kContentSamples;
    // Longer payloads are cut to kVoicePayloadBytes and shorter ones zero-padded, so the datagram
    // has full length either way.
    const std::size_t n = std::min(payload.size(), kVoicePayloadBytes);
    std::memcpy(p + kVoicePayloadOffset, payload.data(), n);
    std::memset(p + kVoicePayloadOffset + n, 0, kVoicePayloadBytes - n);
    return kVoiceDatagramBytes;
}

std::size_t buildOpusVoice(std::span<std::uint8_t, kOpusDatagramMaxBytes> out, std::uint8_t sequence,
                           std::uint16_t talkerId, std::span<const std::uint8_t> packet)
{
    // 0 means nothing to send; the cap is checked before byte 5 stores the length in one byte.
    if (packet.size() > kOpusMaxPacketBytes)
        return 0;
    std::uint8_t* p = out.data();
    std::memset(p, 0, kVoiceHeaderBytes);
    p[0] = kTypeOpus;
    p[1] = sequence;
    putWord(p + 3, talkerId);
    p[5] = static_cast<std::uint8_t>(packet.size());
    if (!packet.empty())
        std::memcpy(p + kVoicePayloadOffset, packet.data(), packet.size());
    // Header plus packet: a 40-byte packet gives kVoiceHeaderBytes + 40.
    return kVoiceHeaderBytes + packet.size();
}

std::size_t buildPeerState(std::span<std::uint8_t, kPeerStateBytes> out, std::uint8_t code,
                           std::uint16_t accountNumber)
{
    std::memset(out.data(), 0, out.size());
    out[0] = kTypePeerState;
    // The code sits at byte 1, where parseReceivedVoice reads peerCode.
    out[1] = code;
    putWord(out.data() + 3, accountNumber);
    return kPeerStateBytes;
}

std::size_t buildListReply(std::span<std::uint8_t, kListReplyMaxBytes> out, int channelIndex,
                           std::span<const std::uint16_t> accounts)
{
    // At most kListReplyMaxEntries accounts; byte 2 holds the count actually written.
    const std::size_t n = std::min(accounts.size(), kListReplyMaxEntries);
    out[0] = kTypeList;
    out[1] = static_cast<std::uint8_t>(channelIndex);
    out[2] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i)
        putWord(out.data() + 3 + 2 * i, accounts[i]);
    // Three header bytes and two per account: 4 accounts give 11 bytes.
    return 3 + 2 * n;
}

std::size_t buildStatusReply(std::span<std::uint8_t, kStatusReplyBytes> out, std::uint8_t code)
{
    out[0] = kTypeVoice;
    out[1] = 0x01;
    // The code at byte 2 is what parseStatusReply returns.
    out[2] = code;
    return kStatusReplyBytes;
}

std::size_t buildSpeechText(std::span<std::uint8_t, kSpeechDatagramMaxBytes> out, const char* text)
{
    out[0] = kTypeSpeechText;
    std::size_t n = 0;
    // strnlen semantics: never read more than 200 bytes of the text.
    while (text && n < kSpeechTextMaxBytes && text[n] != '\0')
        ++n;
    if (n)
        std::memcpy(out.data() + 1, text, n);
    return n + 1;
}

std::size_t buildSpeechQuit(std::span<std::uint8_t, 1> out)
{
    out[0] = kTypeSpeechQuit;
    return 1;
}

bool parseReceivedVoice(std::span<const std::uint8_t> d, ReceivedVoice& out)
{
    // Reset first, so fields not read below stay zero and a failed parse leaves nothing stale.
    out = {};
    out.type = byteAt(d, 0);
    out.sequence = byteAt(d, 1);
    out.talkerId = wordAt(d, 3);
    out.opusLength = byteAt(d, 5);
    // sequence and peerCode both come from byte 1; which one applies depends on the type.
    out.contentFlag = byteAt(d, 7);
    out.peerCode = byteAt(d, 1);
    // payload is set only when bytes follow the payload offset, and payloadAvailable says how
    // many.
    if (d.size() > kVoicePayloadOffset) {
        out.payload = d.data() + kVoicePayloadOffset;
        out.payloadAvailable = d.size() - kVoicePayloadOffset;
    }
    // The fields are filled even when the type is none of these four and false is returned.
    return out.type == kTypeVoice || out.type == kTypeVoiceQuiet || out.type == kTypeOpus ||
           out.type == kTypePeerState;
}

bool parseListReply(std::span<const std::uint8_t> d, ListReply& out)
{
    out = {};
    if (d.size() < 3 || d[0] != kTypeList)
        return false;
    out.channelIndex = static_cast<std::int8_t>(d[1]);
    // The count is signed: a byte of 0x80 or more is negative and reads no accounts.
    out.count = static_cast<std::int8_t>(d[2]);
    const int wanted = std::clamp(out.count, 0, static_cast<int>(kListReplyMaxEntries));
    // Only words whose two bytes are both inside d are read: a count of 5 in a 9-byte reply gives
    // accountsRead 3.
    for (int i = 0; i < wanted && 3 + 2 * static_cast<std::size_t>(i) + 1 < d.size(); ++i)
        out.accounts[out.accountsRead++] = wordAt(d, 3 + 2 * static_cast<std::size_t>(i));
    return true;
}

int parseStatusReply(std::span<const std::uint8_t> d)
{
    if (d.size() < kStatusReplyBytes || d[0] != kTypeVoice)
        return -1;
    // 0 to 255 on success, and -1 for a short reply or another type.
    return d[2];
}

int parseSpeechCommand(std::span<const std::uint8_t> d)
{
    if (d.empty())
        return 0;
    // 2 for press, 1 for release, and 0 for empty input or anything else.
    if (d[0] == kSpeechPress)
        return 2;
    if (d[0] == kSpeechRelease)
        return 1;
    return 0;
}

namespace {
bool isHello(std::span<const std::uint8_t> d)
{
    // The size must be exactly that of one of the two hellos, and the first five bytes must be
    // "T.WIN".
    return (d.size() == kHelloBytes || d.size() == kControlHelloBytes) && std::memcmp(d.data(), kHelloText, 5) == 0;
}
}  // namespace

ClientDatagram parseClientDatagram(std::span<const std::uint8_t> d)
{
    ClientDatagram c;
    if (isHello(d)) {
        c.kind = ClientDatagramKind::Hello;
        return c;
    }
    // The size must lie between kPresenceVBytes and the builder's buffer, and byte 9 must be N, D
    // or V; anything else returns the default-constructed result.
    if (d.size() >= kPresenceVBytes && d.size() <= kPresenceBufferBytes && d[0] == kTypePresence && d[1] == '.') {
        const char variant = static_cast<char>(d[9]);
        if (variant != 'N' && variant != 'D' && variant != 'V')
            return c;
        c.kind = ClientDatagramKind::Presence;
        c.accountNumber = wordAt(d, 3);
        c.presenceVariant = variant;
        return c;
    }
    // Voice is taken only at its exact full size, so the payload pointer has kVoicePayloadBytes
    // bytes inside d.
    if (d.size() == kVoiceDatagramBytes && d[0] == kTypeVoice) {
        c.kind = ClientDatagramKind::Voice;
        c.sequence = d[1];
        c.accountNumber = wordAt(d, 3);
        c.payload = d.data() + kVoicePayloadOffset;
        return c;
    }
    return c;
}

ControlRequestKind parseControlRequest(std::span<const std::uint8_t> d)
{
    // Hello is checked first, before the first byte is read as a type.
    if (isHello(d))
        return ControlRequestKind::Hello;
    // Fewer than kRequestBytes bytes is Malformed, whatever the type.
    if (d.size() < kRequestBytes)
        return ControlRequestKind::Malformed;
    if (d[0] == kTypeList)
        return ControlRequestKind::List;
    if (d[0] == kTypeVoice)
        return ControlRequestKind::Status;
    return ControlRequestKind::Malformed;
}

}  // namespace tamovox
