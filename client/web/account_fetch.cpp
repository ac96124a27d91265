// Each fetch holds the response buffer from its exchange until its body has been read into the
// returned value, so the web worker's USB icon fetch cannot overwrite it meanwhile.
#include "account_fetch.h"

#include "pictures.h"

#include <cstring>
#include <span>

namespace tamovox {

namespace {

// The body as one terminated text, as tag extraction searches it.
std::string_view responseText(const HttpResult& answer)
{
    // Reads the shared buffer, so the caller must hold it. strnlen stops at bodyLength or at an
    // embedded zero byte, whichever comes first, so text after a zero byte is never searched.
    const char* text = responseBuffer();
    return {text, strnlen(text, answer.bodyLength)};
}

void readTag(std::string_view body, const char* tag, char* dest, std::size_t capacity)
{
    extractTag(body, tag, dest, capacity);
    // Forces a terminator in the last byte whatever extractTag left there, so decodeEntities can
    // walk dest as a C string.
    dest[capacity - 1] = '\0';
    decodeEntities(dest);
}

}  // namespace

std::string accountFetchPath(int number, FetchKind kind, std::string_view machineId, std::string_view clientVersion)
{
    const std::string n = std::to_string(number);
    switch (kind) {
    // Numbers go into the path as decimal text, for example 42 gives "/users/images.php?N=2&F=42"
    // and, for Params, "/users/42/params.xml".
    case FetchKind::SpeakerImage: return "/users/images.php?N=2&F=" + n;
    case FetchKind::SpeakerProfile:
    case FetchKind::OwnProfile: return "/users/" + n + "/client.xml";
    case FetchKind::Lookup: return lookupPath(machineId, clientVersion);
    case FetchKind::Params: return "/users/" + n + "/params.xml";
    }
    // Reached only for a value outside the enumeration, which gives an empty path.
    return {};
}

ProfileTexts readProfileTexts(std::string_view body)
{
    ProfileTexts p;
    readTag(body, "PRENOM", p.firstName, sizeof p.firstName);
    readTag(body, "PSEUDO", p.nickname, sizeof p.nickname);
    readTag(body, "VILLE", p.city, sizeof p.city);
    readTag(body, "PHRASE", p.phrase, sizeof p.phrase);
    readTag(body, "JOUR", p.day, sizeof p.day);
    readTag(body, "EMAIL", p.email, sizeof p.email);
    readTag(body, "FOLDER", p.folder, sizeof p.folder);
    return p;
}

std::uint32_t readBackgroundColour(std::string_view body)
{
    char value[64] = {};
    readTag(body, "BACKGROUND", value, sizeof value);
    return parseHexColour(value);
}

std::string greetingText(std::string_view name)
{
    return "Bonjour " + std::string(name) + ".  Sois le bienvenu sur notre réseau !";
}

AccountFetch fetchAccount(int number, FetchKind kind, std::string_view machineId, std::string_view clientVersion)
{
    AccountFetch fetch;
    fetch.kind = kind;
    fetch.number = number;
    // Taken before the exchange and kept until return, so the decoding below reads this exchange's
    // body. httpGetPath's own hold nests on the same thread through the depth counter.
    ResponseHold hold;
    fetch.http = httpGetPath(accountFetchPath(number, kind, machineId, clientVersion), WebLampCounter::AccountFetch);
    // On failure, a status other than 200 or an empty body, only kind, number and http are set;
    // every other field keeps its default.
    if (!fetch.http.hasBody())
        return fetch;
    switch (kind) {
    case FetchKind::SpeakerImage: fetch.picture = decodePng(fetch.http.bodyLength); break;
    case FetchKind::SpeakerProfile:
    case FetchKind::OwnProfile: fetch.profile = readProfileTexts(responseText(fetch.http)); break;
    case FetchKind::Lookup:
        // The lookup reply is parsed from the raw bytes and their length, not from the terminated
        // text, so embedded zero bytes are kept.
        fetch.lookup = parseLookupReply({reinterpret_cast<const std::uint8_t*>(responseBuffer()), fetch.http.bodyLength});
        break;
    case FetchKind::Params: fetch.backgroundColour = readBackgroundColour(responseText(fetch.http)); break;
    }
    return fetch;
}

}  // namespace tamovox
