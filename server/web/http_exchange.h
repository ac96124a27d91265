// A request as the routing sees it and the response it gives: plain values, no sockets, so the
// routing runs the same under the HTTP engine, in the tests and in the fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamovox::web {

using NamedValues = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;              // "GET", "POST", ...
    std::string path;                // percent-decoded, without the query
    NamedValues query;               // decoded, in their order, repeats kept
    NamedValues headers;             // names as sent
    std::vector<std::uint8_t> body;  // empty until the screening let a body in
    std::uint32_t client = 0;        // IPv4 in host order: the peer, or what a trusted proxy says it is
};

struct HttpResponse {
    HttpResponse() = default;
    HttpResponse(int status, std::string contentType, std::string body)
        : status(status), contentType(std::move(contentType)), body(std::move(body))
    {
    }
    int status = 200;
    std::string contentType;
    std::string body;
    // Instead of body: bytes shared between every reply that sends them (a stored picture), kept
    // alive as long as one of them is being sent.
    std::shared_ptr<const std::vector<std::uint8_t>> sharedBody;
    bool close = false;  // the connection is closed after this reply
};

// The reply's bytes, whichever way it holds them.
std::string_view responseBytes(const HttpResponse& response);

// What the routing decides from the request line and headers alone, before any body is read.
struct Screening {
    std::optional<HttpResponse> refusal;
    // Bytes the body may hold, whatever its transfer coding. With a refusal: 0 to give it at once
    // and close, else it is given after a body within this limit was read and dropped.
    std::size_t bodyLimit = 0;
};

// ASCII letters compared without case, as header names and tokens are.
bool sameWord(std::string_view a, std::string_view b);
// Without its leading and trailing blanks and tabs.
std::string_view trimBlanks(std::string_view text);

// The first header of that name (any case), or null.
const std::string* findHeader(const HttpRequest& request, std::string_view name);
// How many times the query holds key, and the first value (empty when none).
std::size_t queryCount(const HttpRequest& request, std::string_view key);
std::string queryValue(const HttpRequest& request, std::string_view key);

}  // namespace tamovox::web
