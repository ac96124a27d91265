/*
 * Encodes and checks the byte formats shared with the client. buildLookupReply lays out the
 * fixed-size lookup reply, and lookupReplyFor and pendingLookupReply choose its status and two
 * text lines. buildClientXml and buildParamsXml render a stored profile and colour as XML.
 * validateProfile screens enrolment text field by field through checkField and the UTF-8 helpers.
 * parseUploadRecord and parseColourRecord turn raw request bodies into records through readInt32Le
 * and refuse any size or field out of range; the functions share only constant tables.
 */
#include "records.h"

#include "protocol/web_text.h"

#include <cstdio>
#include <cstring>

namespace tamovox::web {

namespace {

// Byte limits measured after encodeEntities, one below the client's field sizes.
constexpr std::size_t kProfileShortField = 63;   // the client's 64-byte fields
constexpr std::size_t kProfileLongField = 127;   // PHRASE and EMAIL
// Display names are limited in characters; validateProfile also bounds their bytes at three per
// character.
constexpr std::size_t kDisplayNameChars = 24;

// Pairs a lookup status with the two lines the client shows for it; lookupReplyFor also uses the
// first entry for unknown PCs.
struct LookupLines {
    int status;
    const char* line1;
    const char* line2;
};
// Each line fits the client's 29 bytes; the first ends with a line break since the client
// joins them as they are.
constexpr LookupLines kLookupLines[] = {
    {200, "Ce PC n'est pas inscrit\n", "au réseau Tamo-Vox."},
    {220, "Mise à jour nécessaire.\n", "Voir la page d'installation."},
    {230, "Votre compte est suspendu.\n", "Contactez l'administrateur."},
    {240, "Votre compte est fermé.\n", "Merci et au revoir."},
};

// Copies at most capacity bytes into the zero-filled reply, so shorter text stays padded with
// zeros and longer text is cut at a byte, whatever the character boundaries; offset plus capacity
// must stay within the reply.
void putField(std::vector<std::uint8_t>& reply, std::size_t offset, std::size_t capacity, std::string_view text)
{
    const std::size_t n = text.size() < capacity ? text.size() : capacity;
    std::memcpy(reply.data() + offset, text.data(), n);
}

// Longest prefix of at most max bytes that ends on a UTF-8 character boundary.
std::string_view utf8Prefix(std::string_view text, std::size_t max)
{
    if (text.size() <= max)
        return text;
    std::size_t cut = max;
    // text[max] exists because size exceeds max, and stepping back over continuation bytes stops
    // at the start of the character that would be split: for "Zoé" (5A 6F C3 A9) and max 3,
    // text[3] is a continuation byte, so cut becomes 2 and the result is "Zo".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

bool validUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        // Length comes from the lead byte: 0xxxxxxx one, 110xxxxx two, 1110xxxx three, 11110xxx
        // four; any other lead, such as a stray continuation byte, gives 0 and fails.
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // Refuses a sequence running past the end, and C0 or C1 leads, which could only spell
        // ASCII in two bytes.
        if (n == 0 || i + n > text.size() || (n == 2 && c < 0xC2))
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

std::size_t utf8Length(std::string_view text)
{
    std::size_t n = 0;
    // Counts each byte that is not a continuation byte, one per character in valid UTF-8: "Zoé"
    // has 4 bytes and length 3.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Why a field is refused, or an empty string.
std::string checkField(std::string_view label, std::string_view value, std::size_t maxEncodedBytes)
{
    if (!validUtf8(value))
        return std::string(label) + " : texte illisible (UTF-8 attendu).";
    // Bytes from 0x80 up pass this test, so accented letters are allowed; only ASCII control
    // bytes, DEL and angle brackets are refused.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>')
            return std::string(label) + " : caractère interdit (< > ou caractère de contrôle).";
    // The limit applies to the encoded form, where each é grows from 2 to 6 bytes: 11 of them are
    // 22 bytes typed but 66 encoded, over a 63-byte limit.
    if (encodeEntities(value).size() > maxEncodedBytes)
        return std::string(label) + " : texte trop long.";
    return {};
}

}  // namespace

// Status 200, whose lines lookupReplyFor uses for unknown PCs, is not among these.
bool isAccountStatus(int status) { return status == 0 || status == 220 || status == 230 || status == 240; }

std::vector<std::uint8_t> buildLookupReply(int status, int number, std::string_view nameUtf8, std::string_view line1,
                                           std::string_view line2)
{
    // Zero-filled at the reply's fixed size, so every field left short is padded with zeros.
    std::vector<std::uint8_t> reply(kLookupReplyBytes, 0);
    reply[0] = 'T';
    reply[1] = 'V';
    reply[kLookupStatusOffset] = static_cast<std::uint8_t>(status);
    char digits[16];
    // Always five digits: 20001 gives "20001", 7 gives "00007", and 123456 keeps its last five,
    // "23456".
    std::snprintf(digits, sizeof digits, "%05d", number % 100000);
    putField(reply, kLookupNumberOffset, kLookupNumberBytes, digits);
    // The name goes out in Windows-1252, one byte per character, and is cut by bytes.
    putField(reply, kLookupNameOffset, kLookupNameBytes, utf8ToWindows1252(nameUtf8));
    // Lines stay UTF-8 and are first cut on a character boundary, so putField never splits a
    // character.
    putField(reply, kLookupLine1Offset, kLookupLineBytes, utf8Prefix(line1, kLookupLineBytes));
    putField(reply, kLookupLine2Offset, kLookupLineBytes, utf8Prefix(line2, kLookupLineBytes));
    return reply;
}

std::vector<std::uint8_t> lookupReplyFor(bool known, int status, int number, std::string_view nameUtf8)
{
    // An unknown PC gets the guest account and the first table entry's lines, whatever status was
    // passed.
    if (!known)
        return buildLookupReply(kLookupUnknownPc, kGuestAccountNumber, "Invité", kLookupLines[0].line1, kLookupLines[0].line2);
    // A known account whose status matches a table row gets that row's lines; the unknown-PC
    // status is never matched here.
    for (const LookupLines& lines : kLookupLines)
        if (lines.status == status && status != kLookupUnknownPc)
            return buildLookupReply(status, number, nameUtf8, lines.line1, lines.line2);
    // Any other status, 0 included, is sent as kStatusNormal with a welcome line.
    return buildLookupReply(kStatusNormal, number, nameUtf8, "Bienvenue\n", "");
}

std::vector<std::uint8_t> pendingLookupReply()
{
    return buildLookupReply(kLookupUnknownPc, kGuestAccountNumber, "Invité", "Inscription en attente\n", "de validation.");
}

std::string encodeEntities(std::string_view text)
{
    std::string out;
    // Only the two-byte sequence C3 A9 is rewritten; every other byte, other non-ASCII characters
    // included, passes through as it is, and a lone C3 at the end is copied unchanged.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xC3 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0xA9) {
            out += "&#xE9;";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string buildClientXml(const Profile& p)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CLIENT>\n";
    // Every value is entity-encoded alike and the elements always come in this order; displayName
    // and machineId are not part of this text.
    auto element = [&xml](const char* tag, const std::string& value) {
        xml += std::string("  <") + tag + ">" + encodeEntities(value) + "</" + tag + ">\n";
    };
    element("PRENOM", p.firstName);
    element("PSEUDO", p.nickname);
    element("VILLE", p.city);
    element("PHRASE", p.phrase);
    element("JOUR", p.day);
    element("EMAIL", p.email);
    element("FOLDER", p.folder);
    xml += "</CLIENT>\n";
    return xml;
}

std::string buildParamsXml(std::uint32_t colourRef)
{
    char hex[16];
    // Only the low 24 bits are printed, as six uppercase hex digits; since red is the low byte,
    // red 0x12, green 0x34, blue 0x56 give colourRef 0x563412 and the text "563412".
    std::snprintf(hex, sizeof hex, "%06X", colourRef & 0xFFFFFF);
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS>\n  <BACKGROUND>") + hex +
           "</BACKGROUND>\n</PARAMS>\n";
}

std::optional<int> parseBoundedNumber(std::string_view text, int low, int high)
{
    // Nine digits at most keep the value below 1,000,000,000, so the running total cannot overflow
    // an int; signs, blanks and empty text are refused.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

std::string validateProfile(const Profile& p)
{
    // Only the machine id and display name are required; the other fields may be empty, which
    // checkField accepts.
    if (!isMachineId(p.machineId))
        return "L'identifiant du PC doit compter exactement 16 chiffres.";
    if (p.displayName.empty())
        return "Le nom affiché est obligatoire.";
    struct Check {
        const char* label;
        const std::string& value;
        std::size_t max;
    };
    // The display name gets three bytes per allowed character here; its character count is checked
    // on its own once every field has passed.
    const Check checks[] = {
        {"Nom affiché", p.displayName, 3 * kDisplayNameChars},
        {"Prénom", p.firstName, kProfileShortField},
        {"Pseudo", p.nickname, kProfileShortField},
        {"Ville", p.city, kProfileShortField},
        {"Phrase", p.phrase, kProfileLongField},
        {"Jour", p.day, kProfileShortField},
        {"Courriel", p.email, kProfileLongField},
        {"Dossier", p.folder, kProfileShortField},
    };
    // The first refused field, in this order, gives the only reason returned.
    for (const Check& check : checks)
        if (std::string reason = checkField(check.label, check.value, check.max); !reason.empty())
            return reason;
    if (utf8Length(p.displayName) > kDisplayNameChars)
        return "Nom affiché : 24 caractères au plus.";
    // A '?' that appears only after conversion is taken as a character the conversion could not
    // carry; a name that already contains '?' skips this test.
    if (utf8ToWindows1252(p.displayName).find('?') != std::string::npos && p.displayName.find('?') == std::string::npos)
        return "Nom affiché : caractère hors de l'alphabet latin.";
    return {};
}

std::int32_t readInt32Le(const std::uint8_t* b)
{
    // Assembles four bytes, lowest first, then reads them as signed: 10 27 00 00 gives 10000, FF
    // FF FF FF gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                     static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

UploadParse parseUploadRecord(std::span<const std::uint8_t> body)
{
    UploadParse result;
    // Checked first, so every fixed offset below lies inside the body.
    if (body.size() != kUploadRecordBytes) {
        result.error = "upload record must be exactly 10000268 bytes";
        return result;
    }
    // The tail after the data area holds the 256-byte name, then size, name length and channel at
    // 256, 260 and 264 bytes into it.
    const std::uint8_t* tail = body.data() + kUploadDataBytes;
    const std::int32_t fileSize = readInt32Le(tail + kUploadNameBytes);
    const std::int32_t nameLength = readInt32Le(tail + kUploadNameBytes + 4);
    const std::int32_t channel = readInt32Le(tail + kUploadNameBytes + 8);
    // Size must be at least 1 and below the data area, so the span taken below stays inside it.
    if (fileSize < 1 || fileSize >= static_cast<std::int32_t>(kUploadDataBytes)) {
        result.error = "file size out of range";
        return result;
    }
    // The name field must end in a zero byte and the stated length must equal the bytes before the
    // first zero, so the name has no inner zero and is at most 255 bytes.
    if (tail[kUploadNameBytes - 1] != 0 || nameLength < 0 || nameLength >= static_cast<std::int32_t>(kUploadNameBytes) ||
        strnlen(reinterpret_cast<const char*>(tail), kUploadNameBytes) != static_cast<std::size_t>(nameLength)) {
        result.error = "file name field is inconsistent";
        return result;
    }
    if (channel < kFirstSharedChannel || channel > kLastSharedChannel) {
        result.error = "channel out of range";
        return result;
    }
    std::string name(reinterpret_cast<const char*>(tail), static_cast<std::size_t>(nameLength));
    // Keeps what follows the last slash or backslash: "C:\img\cat.png" becomes "cat.png".
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name = name.substr(slash + 1);  // only ever stored, but keep just the file's own name
    // Control bytes become underscores; bytes from 0x80 up are kept, since the name stays in the
    // client's encoding.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '_';
    // The data span points into body, so the caller's buffer must outlive the returned record.
    result.record = UploadRecord{body.subspan(0, static_cast<std::size_t>(fileSize)), name, channel};
    return result;
}

std::optional<ColourRecord> parseColourRecord(std::span<const std::uint8_t> body)
{
    if (body.size() != kColourRecordBytes)
        return std::nullopt;
    std::int32_t v[5];
    for (int i = 0; i < 5; ++i)
        v[i] = readInt32Le(body.data() + 4 * i);
    if (v[0] != 1)
        return std::nullopt;
    // The leading value must be exactly 1, each colour component must fit a byte, and the account
    // must lie in 1 to kLastAccountNumber.
    for (int i = 1; i <= 3; ++i)
        if (v[i] < 0 || v[i] > 255)
            return std::nullopt;
    if (v[4] < 1 || v[4] > kLastAccountNumber)
        return std::nullopt;
    // Red lands in the low byte: red 255, green 128, blue 0 give 0x0080FF.
    return ColourRecord{static_cast<std::uint32_t>(v[1] | v[2] << 8 | v[3] << 16), v[4]};
}

std::string htmlEscape(std::string_view text)
{
    std::string out;
    // Escapes the five characters that can end text or an attribute value in HTML; every other
    // byte, multibyte UTF-8 included, is copied as it is.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace tamovox::web
