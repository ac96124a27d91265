/*
 * Helpers the routing uses on plain request and response values: ASCII comparison without case for
 * header names, trimming of blanks, lookups that return the first matching header or query entry,
 * and a view over whichever body a response holds.
 */
#include "http_exchange.h"

#include <algorithm>

namespace tamovox::web {

namespace {
// Folds only ASCII A to Z, with no locale, so bytes outside ASCII must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool sameWord(std::string_view a, std::string_view b)
{
    // Sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

const std::string* findHeader(const HttpRequest& request, std::string_view name)
{
    // Linear scan in the order sent; when a header repeats, only its first value is returned.
    for (const auto& [key, value] : request.headers)
        if (sameWord(key, name))
            return &value;
    return nullptr;
}

std::string_view responseBytes(const HttpResponse& response)
{
    // sharedBody wins over body when both are set; the view stays valid only while the response
    // lives.
    if (response.sharedBody)
        return {reinterpret_cast<const char*>(response.sharedBody->data()), response.sharedBody->size()};
    return response.body;
}

std::size_t queryCount(const HttpRequest& request, std::string_view key)
{
    // Keys match exactly, case included, unlike header names.
    return static_cast<std::size_t>(
        std::count_if(request.query.begin(), request.query.end(), [&](const auto& entry) { return entry.first == key; }));
}

std::string queryValue(const HttpRequest& request, std::string_view key)
{
    for (const auto& [k, value] : request.query)
        if (k == key)
            return value;
    return {};
}

}  // namespace tamovox::web
