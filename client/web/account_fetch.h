// Login by machine identifier, profiles, parameters and the speaker's picture, as values.
// Blocking: run them on the web worker, never on the main thread. Nothing here paints, shows a
// box or changes the shared state besides the web lamp.
#pragma once

#include "http_client.h"
#include "protocol/web_text.h"

#include <QImage>

#include <cstdint>
#include <string>
#include <string_view>

namespace tamovox {

enum class FetchKind { SpeakerImage = 0, SpeakerProfile = 1, OwnProfile = 2, Lookup = 3, Params = 4 };

// The tags of a client.xml, entities decoded; a tag missing or too long for its field is empty.
struct ProfileTexts {
    char firstName[64] = {};  // UTF-8, as every field
    char nickname[64] = {};
    char city[64] = {};
    char day[64] = {};
    char folder[64] = {};
    char phrase[128] = {};
    char email[128] = {};
};

struct AccountFetch {
    FetchKind kind = FetchKind::Lookup;
    int number = 0;
    HttpResult http;
    // Filled from a body, by kind.
    LookupReply lookup;
    ProfileTexts profile;              // SpeakerProfile, OwnProfile
    std::uint32_t backgroundColour = 0;  // Params: the BACKGROUND tag, 0 without one
    QImage picture;                    // SpeakerImage: null when the body is not a picture
};

// One exchange for the account `number` (ignored by Lookup, which sends the machine identifier
// and client version).
AccountFetch fetchAccount(int number, FetchKind kind, std::string_view machineId, std::string_view clientVersion);

// The request path of a fetch kind (before escaping).
std::string accountFetchPath(int number, FetchKind kind, std::string_view machineId, std::string_view clientVersion);

// Pure readers of the text replies.
ProfileTexts readProfileTexts(std::string_view body);
std::uint32_t readBackgroundColour(std::string_view body);

// The information line for a display name already in UTF-8.
std::string greetingText(std::string_view name);

}  // namespace tamovox
