// Deploy files made runnable by a test: the shipped text with its addresses, ports and paths edited.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tamovox::testing {

// The text with every `from` replaced by `to`; false in `found` when one is missing, so that a test
// notices when the shipped file no longer says what it edits.
inline std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& edits, bool& found)
{
    found = true;
    for (const auto& [from, to] : edits) {
        std::size_t at = text.find(from);
        found = found && at != std::string::npos;
        for (; at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace tamovox::testing
