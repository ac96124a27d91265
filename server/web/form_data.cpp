/*
 * Parses multipart/form-data bodies into a list of field names and values. formBoundary pulls the
 * boundary out of the Content-Type; parseFormData walks the body from delimiter to delimiter,
 * taking each part's name from its Content-Disposition through partName and headerParameter;
 * formField looks a value up. A body that breaks the delimiter layout yields nullopt, never a
 * partial list.
 */
#include "form_data.h"

#include "http_exchange.h"

#include <algorithm>
#include <cstddef>

namespace tamovox::web {

namespace {

constexpr std::size_t kMaxParts = 64;        // the form has ten fields
constexpr std::size_t kMaxBoundary = 70;     // the longest a boundary may be

// The value of parameter `name` in a header such as `form-data; name="x"; filename="y"`.
std::optional<std::string> headerParameter(std::string_view header, std::string_view name)
{
    // Reads parameters one at a time and returns the first whose key matches: in `form-data;
    // name="x"; filename="y"`, asking for filename first reads name = x, moves to the next ';',
    // then returns y. A parameter with no '=' or an unclosed quote ends the search with nullopt.
    std::size_t i = header.find(';');
    while (i != std::string_view::npos && i < header.size()) {
        ++i;  // past ';'
        const std::size_t equals = header.find('=', i);
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = trimBlanks(header.substr(i, equals - i));
        std::size_t j = equals + 1;
        while (j < header.size() && header[j] == ' ')
            ++j;
        std::string value;
        if (j < header.size() && header[j] == '"') {
            for (++j; j < header.size() && header[j] != '"'; ++j) {
                // A backslash keeps the character after it, so \" stays in the value as a plain
                // quote.
                if (header[j] == '\\' && j + 1 < header.size())
                    ++j;
                value += header[j];
            }
            if (j >= header.size())
                return std::nullopt;  // unterminated
            // Anything between the closing quote and the next ';' is skipped.
            i = header.find(';', j);
        } else {
            const std::size_t end = header.find(';', j);
            value = std::string(trimBlanks(header.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
            i = end;
        }
        if (sameWord(key, name))
            return value;
    }
    return std::nullopt;
}

// The field name a part's headers give it, or an empty text.
std::string partName(std::string_view headers)
{
    while (!headers.empty()) {
        const std::size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && sameWord(trimBlanks(line.substr(0, colon)), "Content-Disposition"))
            return headerParameter(line.substr(colon + 1), "name").value_or("");
        if (end == std::string_view::npos)
            break;
        headers.remove_prefix(end + 2);
    }
    return {};
}

}  // namespace

std::optional<std::string> formBoundary(std::string_view contentType)
{
    const std::size_t semicolon = contentType.find(';');
    // With no ';' the whole type is compared, and headerParameter then finds no boundary.
    if (!sameWord(trimBlanks(contentType.substr(0, semicolon)), "multipart/form-data"))
        return std::nullopt;
    auto boundary = headerParameter(contentType, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary)
        return std::nullopt;
    return boundary;
}

std::optional<FormFields> parseFormData(std::string_view body, std::string_view boundary)
{
    if (boundary.empty())
        return std::nullopt;
    const std::string delimiter = "--" + std::string(boundary);
    const std::string separator = "\r\n" + delimiter;
    // A preamble, if any, ends with a line break before the first delimiter.
    std::size_t at = delimiter.size();
    if (!body.starts_with(delimiter)) {
        at = body.find(separator);
        if (at == std::string_view::npos)
            return std::nullopt;
        at += separator.size();
    }
    FormFields fields;
    for (std::size_t parts = 0;; ++parts) {
        // Whatever follows the closing "--" is never looked at.
        if (body.substr(at, 2) == "--")
            return fields;  // the closing delimiter
        // The count is checked before each part, so a 65th part makes the whole body invalid.
        if (parts >= kMaxParts || body.substr(at, 2) != "\r\n")
            return std::nullopt;
        at += 2;
        std::size_t contentStart = 0;
        std::string_view headers;
        // A blank line right after the delimiter is a part with no headers, hence no name, and it
        // is skipped below.
        if (body.substr(at, 2) == "\r\n") {
            contentStart = at + 2;
        } else {
            const std::size_t headersEnd = body.find("\r\n\r\n", at);
            if (headersEnd == std::string_view::npos)
                return std::nullopt;
            // The +2 keeps the last header line's CRLF, so partName sees every line ended and
            // stops on an empty rest.
            headers = body.substr(at, headersEnd - at + 2);
            contentStart = headersEnd + 4;
        }
        // The CRLF before the next delimiter belongs to the delimiter, not to the content. For
        // boundary b and body `--b\r\nContent-Disposition: form-data;
        // name="x"\r\n\r\nhi\r\n--b--`, the content is "hi", and the next turn sees "--" and
        // returns [(x, hi)].
        const std::size_t next = body.find(separator, contentStart);
        if (next == std::string_view::npos)
            return std::nullopt;
        const std::string name = partName(headers);
        if (!name.empty() &&
            std::none_of(fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; }))
            fields.emplace_back(name, std::string(body.substr(contentStart, next - contentStart)));
        at = next + separator.size();
    }
}

std::string formField(const FormFields& fields, std::string_view name)
{
    // The first match wins; a missing field and an empty one both give an empty text.
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return {};
}

}  // namespace tamovox::web
