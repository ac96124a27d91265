// Outside text in a log line: whatever a server or a peer sends, the line stays one line and
// carries no terminal control.
#include "protocol/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tamovox {
namespace {

TEST(LogText, ControlsAreEscapedAndTextIsKept)
{
    struct Case {
        const char* label;
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain French text", "Hélène, à vous", "Hélène, à vous"},
        {"line break from a decoded %0A", "/users/\nforged line", "/users/\\nforged line"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"terminal escape", "\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
        {"backslash cannot fake an escape", "\\n", "\\\\n"},
        {"C1 control (8-bit CSI)", "a\xc2\x9b" "2J", "a\\u009B2J"},
        {"line separator and right-to-left override", "a\xe2\x80\xa8" "b\xe2\x80\xae" "c", "a\\u2028b\\u202Ec"},
        {"bytes that are not UTF-8", "caf\xe9 \xff", "caf\\xE9 \\xFF"},
        {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"truncated sequence at the end", "ok\xe2\x82", "ok\\xE2\\x82"},
        {"four-byte character", "\xf0\x9f\x8e\x99", "\xf0\x9f\x8e\x99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string logged = escapeLogText(c.text);
        EXPECT_EQ(logged, c.logged);
        // This byte check does not depend on the expected text, so a wrong expected value could
        // not hide a control byte left in the output.
        for (const char ch : logged)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f);
    }
}

}  // namespace
}  // namespace tamovox
