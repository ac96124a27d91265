// Outside text made safe for a log line: whatever a peer sends, it stays on one line and
// cannot drive the terminal that shows the log. Any thread; no Qt.
#pragma once

#include <string>
#include <string_view>

namespace tamovox {

// Printable UTF-8 is kept. C0 controls and DEL become \n, \r, \t or \xHH; a backslash becomes
// "\\" so an escape in the text cannot pass for one of ours; C1 controls, the line and
// paragraph separators and the bidirectional overrides become \uHHHH; bytes that are not UTF-8
// become \xHH.
std::string escapeLogText(std::string_view text);

}  // namespace tamovox
