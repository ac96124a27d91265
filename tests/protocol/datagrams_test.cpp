// Byte layouts of every datagram, built and parsed.
#include "protocol/channels.h"
#include "protocol/datagrams.h"
#include "protocol/windows1252.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tamovox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns pairs of hex digits into bytes and skips spaces: "4C 04" gives {0x4C, 0x04}. Each group
// must have an even number of digits, because two characters are read at a time.
Bytes hex(const char* text)
{
    Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives the bytes of t without its terminating NUL; zeros(n) gives n zero bytes for padding.
Bytes text(const char* t) { return Bytes(t, t + std::strlen(t)); }
Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// Every builder writes into the one shared buffer and returns a length. built copies that many
// bytes at once, before the next builder reuses the buffer.
TEST(Datagrams, BuiltLayoutsMatchTheWire)
{
    std::uint8_t buffer[kVoiceDatagramBytes];
    auto built = [&](std::size_t n) { return Bytes(buffer, buffer + n); };
    const char* machineId = "1234567890123456";
    // Accounts go on the wire little-endian: 513 is 0x0201, written "01 02", and 19704 is 0x4CF8,
    // written "F8 4C".
    const std::uint16_t accounts[] = {513, 19704};
    struct Case {
        const char* name;
        Bytes got;
        Bytes want;
    };
    std::vector<Case> cases;
    cases.push_back({"hello", built(buildHello(std::span<std::uint8_t, 9>(buffer, 9))), hex("54 2E 57 49 4E 00 00 00 00")});
    cases.push_back({"control hello", built(buildControlHello(std::span<std::uint8_t, 18>(buffer, 18))),
                     hex("54 2E 57 49 4E 00 00 00 00 54 2E 57 49 4E 00 00 00 00")});
    // The N variant carries the account but not the machine identifier, only fixed text and a
    // closing zero.
    cases.push_back({"presence N guest",
                     built(buildPresence(std::span<std::uint8_t, 27>(buffer, 27), PresenceVariant::N, 19704, machineId, "0.7.9")),
                     concat({hex("52 2E 00 F8 4C 00 00 00 00"), text("NWIN.PSEUDO.WIN."), zeros(1)})});
    cases.push_back({"presence D",
                     built(buildPresence(std::span<std::uint8_t, 27>(buffer, 27), PresenceVariant::D, 513, machineId, "0.7.9")),
                     concat({hex("52 2E 00 01 02 00 00 00 00 44"), text(machineId), zeros(1)})});
    // An identifier that is not 16 characters long is replaced by fixed text instead of being sent
    // as given.
    cases.push_back({"presence D, identifier not 16 characters",
                     built(buildPresence(std::span<std::uint8_t, 27>(buffer, 27), PresenceVariant::D, 513, "123", "0.7.9")),
                     concat({hex("52 2E 00 01 02 00 00 00 00 44"), text("DEVICE.ID"), zeros(1)})});
    // The V variant ends with the version's digits, without its dots, followed by one more byte.
    cases.push_back({"presence V",
                     built(buildPresence(std::span<std::uint8_t, 27>(buffer, 27), PresenceVariant::V, 19704, machineId, "0.7.9")),
                     hex("52 2E 00 F8 4C 00 00 00 00 56 30 37 39 02")});
    cases.push_back({"list request", built(buildListRequest(std::span<std::uint8_t, 3>(buffer, 3))), hex("4C 00 00")});
    cases.push_back({"status request", built(buildStatusRequest(std::span<std::uint8_t, 3>(buffer, 3))), hex("41 01 00")});
    // The layout is the type byte, channel index 4, count 2, then each account in two
    // little-endian bytes.
    cases.push_back({"list reply channel 4",
                     built(buildListReply(std::span<std::uint8_t, kListReplyMaxBytes>(buffer, kListReplyMaxBytes), 4, accounts)),
                     hex("4C 04 02 01 02 F8 4C")});
    // The value 230 goes into the third byte as 0xE6.
    cases.push_back({"status reply", built(buildStatusReply(std::span<std::uint8_t, 3>(buffer, 3), 230)), hex("41 01 E6")});
    // Account 513 sits at bytes 3 and 4, and the rest is zero up to 24 bytes.
    cases.push_back({"peer state", built(buildPeerState(std::span<std::uint8_t, 24>(buffer, 24), kPeerLeft, 513)),
                     concat({hex("50 02 00 01 02"), zeros(19)})});
    // With no samples, only the 24-byte header comes out: type 0x41 first, sequence 7 second, and
    // the account at bytes 3 and 4.
    cases.push_back({"silence", built(buildServerVoice(std::span<std::uint8_t, 1024>(buffer, 1024), 0x41, 7, 513, {})),
                     concat({hex("41 07 00 01 02 00 00 00"), zeros(16)})});
    const std::uint8_t packet[] = {0xAA, 0xBB, 0xCC};
    // Byte 5 holds the packet length, 3. The packet itself starts at offset 24, after the zeroed
    // rest of the header.
    cases.push_back({"opus", built(buildOpusVoice(std::span<std::uint8_t, kOpusDatagramMaxBytes>(buffer, kOpusDatagramMaxBytes), 9, 0, packet)),
                     concat({hex("4F 09 00 00 00 03"), zeros(18), hex("AA BB CC")})});
    cases.push_back({"speech quit", built(buildSpeechQuit(std::span<std::uint8_t, 1>(buffer, 1))), hex("FF")});
    // Empty text still gives the one leading byte.
    cases.push_back({"speech empty", built(buildSpeechText(std::span<std::uint8_t, 201>(buffer, 201), "")), hex("01")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(Datagrams, VoiceIsAlways1024BytesWithItsHeader)
{
    std::int16_t block[kVoiceBlockValues];
    // The values start at -9000 and rise in steps of 37, so each one is distinct and a shifted or
    // partial copy would not match.
    for (std::size_t i = 0; i < kVoiceBlockValues; ++i)
        block[i] = static_cast<std::int16_t>(i * 37 - 9000);
    std::uint8_t d[kVoiceDatagramBytes];
    // The buffer is prefilled with 0xEE, so any header byte the builder leaves unwritten would
    // differ from the expected zeros.
    std::memset(d, 0xEE, sizeof d);
    ASSERT_EQ(buildVoice(d, 255, 19704, block), 1024u);
    // Sequence 255 shows as FF in byte 1, and account 19704 shows as F8 4C; fixed text fills the
    // rest of the 24-byte header.
    EXPECT_EQ(Bytes(d, d + 24), concat({hex("41 FF 00 F8 4C 00 4E"), text("WIN-APP-Radio"), zeros(4)}));
    // The samples follow the header byte for byte, in host byte order.
    EXPECT_EQ(std::memcmp(d + 24, block, 1000), 0);
}

TEST(Datagrams, ServerVoiceWithSamplesCarriesTheBlock)
{
    std::uint8_t pcm[kVoicePayloadBytes];
    // The byte values run 0 to 255 and repeat, so any offset error shows in the comparison.
    for (std::size_t i = 0; i < sizeof pcm; ++i)
        pcm[i] = static_cast<std::uint8_t>(i);
    std::uint8_t d[kVoiceDatagramBytes];
    // Because samples are present, the parser reports content flag 1 and the full 1000 payload
    // bytes.
    ASSERT_EQ(buildServerVoice(d, 0x42, 3, 19704, pcm), 1024u);
    ReceivedVoice v;
    ASSERT_TRUE(parseReceivedVoice(d, v));
    EXPECT_EQ(v.type, 0x42);
    EXPECT_EQ(v.sequence, 3);
    EXPECT_EQ(v.talkerId, 19704);
    EXPECT_EQ(v.contentFlag, 1);
    ASSERT_EQ(v.payloadAvailable, 1000u);
    EXPECT_EQ(std::memcmp(v.payload, pcm, 1000), 0);
}

TEST(Datagrams, ShortDatagramsReadNothingPastTheirEnd)
{
    // Each prefix of a full datagram: fields beyond the prefix read as zero, and the payload
    // pointer never points past the span (ASan checks the reads).
    std::uint8_t full[kVoiceDatagramBytes];
    // Every byte is 0x5A, so a field read from inside the prefix comes back as 0x5A or 0x5A5A, and
    // one read from beyond it comes back as zero. Byte 0 is set to the 0x4F type.
    std::memset(full, 0x5A, sizeof full);
    full[0] = 0x4F;
    struct Case {
        std::size_t length;
        std::uint16_t talker;
        std::uint8_t opusLength;
        std::size_t payloadAvailable;
    };
    // Length 4 holds only the talker's low byte (byte 3); length 5 holds both bytes; length 6 adds
    // the Opus length in byte 5. The payload starts at offset 24, so 25 bytes leave 1 payload byte
    // and 1024 leave 1000.
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {4, 0x5A, 0, 0}, {5, 0x5A5A, 0, 0}, {6, 0x5A5A, 0x5A, 0},
                          {24, 0x5A5A, 0x5A, 0}, {25, 0x5A5A, 0x5A, 1}, {1024, 0x5A5A, 0x5A, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // An exact-size heap copy means any read past the end falls outside the allocation, where
        // ASan reports it.
        std::vector<std::uint8_t> exact(full, full + c.length);  // heap copy of exactly that size
        ReceivedVoice v;
        parseReceivedVoice(exact, v);
        EXPECT_EQ(v.talkerId, c.talker);
        EXPECT_EQ(v.opusLength, c.opusLength);
        EXPECT_EQ(v.payloadAvailable, c.payloadAvailable);
        EXPECT_EQ(v.payload != nullptr, c.payloadAvailable > 0);
    }
}

TEST(Datagrams, ListReplyParsing)
{
    struct Case {
        const char* name;
        Bytes datagram;
        bool ok;
        int channel, count, read;
    };
    // The count byte is signed and is reported as sent: FF is -1 and reads no account; 5, with one
    // whole account present, reads 1; 127 reads at most 16. A failed parse leaves all three fields
    // zero.
    const Case cases[] = {
        {"two", hex("4C 04 02 01 02 F8 4C"), true, 4, 2, 2},
        {"count larger than what arrived", hex("4C 04 05 01 02 F8"), true, 4, 5, 1},
        {"negative count", hex("4C 01 FF 01 02"), true, 1, -1, 0},
        {"count over 16 reads 16", concat({hex("4C 00 7F"), zeros(64)}), true, 0, 127, 16},
        {"too short", hex("4C 04"), false, 0, 0, 0},
        {"other type", hex("41 04 02 01 02 F8 4C"), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListReply r;
        EXPECT_EQ(parseListReply(c.datagram, r), c.ok);
        // These checks run even when the parse fails, and then every field is expected to be zero.
        EXPECT_EQ(r.channelIndex, c.channel);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.accountsRead, c.read);
    }
    ListReply r;
    parseListReply(hex("4C 04 02 01 02 F8 4C"), r);
    EXPECT_EQ(r.accounts[0], 513);
    EXPECT_EQ(r.accounts[1], 19704);
}

TEST(Datagrams, ServerSideClassification)
{
    std::uint8_t voice[kVoiceDatagramBytes];
    // The sample block plays no part in classification; only the header and the 1024-byte length
    // do.
    buildVoice(voice, 1, 513, nullptr);
    std::uint8_t presence[kPresenceBufferBytes];
    const std::size_t n = buildPresence(presence, PresenceVariant::N, 513, "", "0.7.9");
    struct Case {
        const char* name;
        Bytes datagram;
        ClientDatagramKind kind;
    };
    const Case cases[] = {
        {"hello", hex("54 2E 57 49 4E 00 00 00 00"), ClientDatagramKind::Hello},
        {"presence", Bytes(presence, presence + n), ClientDatagramKind::Presence},
        {"voice", Bytes(voice, voice + 1024), ClientDatagramKind::Voice},
        {"voice cut short", Bytes(voice, voice + 1023), ClientDatagramKind::Malformed},
        {"presence too short", Bytes(presence, presence + 10), ClientDatagramKind::Malformed},
        {"presence unknown variant", concat({hex("52 2E 00 01 02 00 00 00 00 5A"), zeros(4)}), ClientDatagramKind::Malformed},
        {"empty", {}, ClientDatagramKind::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClientDatagram d = parseClientDatagram(c.datagram);
        EXPECT_EQ(d.kind, c.kind);
        // Only these two kinds carry an account number.
        if (d.kind == ClientDatagramKind::Presence || d.kind == ClientDatagramKind::Voice) {
            EXPECT_EQ(d.accountNumber, 513);
        }
    }
    EXPECT_EQ(parseControlRequest(hex("4C 00 00")), ControlRequestKind::List);
    EXPECT_EQ(parseControlRequest(hex("41 01 00")), ControlRequestKind::Status);
    // Both requests need all three bytes. parseStatusReply returns the third byte (0xF0 is 240),
    // or -1 when that byte is missing.
    EXPECT_EQ(parseControlRequest(hex("41 01")), ControlRequestKind::Malformed);
    EXPECT_EQ(parseStatusReply(hex("41 01 F0")), 240);
    EXPECT_EQ(parseStatusReply(hex("41 01")), -1);
}

TEST(SpeechText, CutAt200BytesAndConvertedToTheAnsiCodePage)
{
    std::uint8_t d[kSpeechDatagramMaxBytes];
    const std::string longText(250, 'x');
    // A 250-byte text is cut to 200 bytes after the leading 0x01, giving 201 bytes in all.
    EXPECT_EQ(buildSpeechText(d, longText.c_str()), 201u);
    EXPECT_EQ(d[0], 0x01);
    const std::string greeting =
        utf8ToWindows1252("Bonjour. Le synthétiseur est actif. Sur la clé droite de la souris");
    // Each é takes two bytes in UTF-8 but one after conversion, so the text is 66 bytes, or 67
    // with the leading byte.
    EXPECT_EQ(greeting.size(), 66u);
    EXPECT_EQ(buildSpeechText(d, greeting.c_str()), 67u);
    EXPECT_EQ(static_cast<std::uint8_t>(greeting[17]), 0xE9);  // é
    // A character the code page lacks, such as the check mark, becomes '?'.
    EXPECT_EQ(utf8ToWindows1252("€ – ✓"), std::string("\x80 \x96 ?"));
    // A byte that does not start valid UTF-8 is kept unchanged.
    EXPECT_EQ(utf8ToWindows1252("caf\xE9"), std::string("caf\xE9"));  // already single-byte: kept
    EXPECT_EQ(parseSpeechCommand(hex("54 52")), 2);
    EXPECT_EQ(parseSpeechCommand(hex("52")), 1);
    EXPECT_EQ(parseSpeechCommand(hex("58")), 0);
    // Unknown bytes and empty input both give 0.
    EXPECT_EQ(parseSpeechCommand({}), 0);
}

// Only indices up to 10 have names. Ports map back to an index only within their own range, so a
// channel port is not taken as a control port.
TEST(Channels, PortsAndNames)
{
    EXPECT_STREQ(channelName(1), "Accueil Général");
    EXPECT_STREQ(channelName(9), "Musique en stéréo");
    EXPECT_EQ(channelName(11), nullptr);
    EXPECT_EQ(channelIndexOfPort(30010), 10);
    EXPECT_EQ(channelIndexOfPort(29999), -1);
    EXPECT_EQ(channelIndexOfControlPort(31003), 3);
    EXPECT_EQ(channelIndexOfControlPort(30003), -1);
}

}  // namespace
}  // namespace tamovox
