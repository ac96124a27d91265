// The operator's command lines as the server reads them, the web server's login line among them.
#include "server/voice/admin.h"

#include <gtest/gtest.h>

namespace tamovox::voice {
namespace {

TEST(AdminRequest, LinesAreReadStrictly)
{
    struct Case {
        const char* line;
        AdminKind kind;
        std::uint32_t ip;
        int account;
        // Lines without an age expect 0.
        int ageSeconds = 0;
    };
    const Case cases[] = {
        {"login 127.0.3.1 513", AdminKind::Login, 0x7F000301, 513},
        {"login 203.0.113.7 0\n", AdminKind::Login, 0xCB007107, 0},  // a trailing newline is fine
        {"login 10.0.0.1 65535", AdminKind::Login, 0x0A000001, 65535},
        {"login 10.0.0.1 65536", AdminKind::Invalid, 0, 0},
        {"login 10.0.0.1 -1", AdminKind::Invalid, 0, 0},
        {"login 10.0.0.1", AdminKind::Invalid, 0, 0},
        {"login 10.0.0.1 5 6", AdminKind::Login, 0x0A000001, 5, 6},  // told again by the web server, 6 s old
        {"login 10.0.0.1 5 315360000\n", AdminKind::Login, 0x0A000001, 5, 315360000},
        {"login 10.0.0.1 5 315360001", AdminKind::Invalid, 0, 0},
        {"login 10.0.0.1 5 -6", AdminKind::Invalid, 0, 0},
        {"login 10.0.0.1 5 6 7", AdminKind::Invalid, 0, 0},
        {"login 10.0.0 5", AdminKind::Invalid, 0, 0},
        {"login 10.0.0.256 5", AdminKind::Invalid, 0, 0},
        {"login ::1 5", AdminKind::Invalid, 0, 0},
        {"login localhost 5", AdminKind::Invalid, 0, 0},
        {"login 0x7f.0.0.1 5", AdminKind::Invalid, 0, 0},
        {"order 513 ban", AdminKind::Order, 0, 513},
        {"order 513 explode", AdminKind::Invalid, 0, 0},
        {"order 1234567 ban", AdminKind::Invalid, 0, 0},
        {"stop 11", AdminKind::Invalid, 0, 0},
        {"", AdminKind::Invalid, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const AdminRequest r = parseAdminRequest(c.line);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == AdminKind::Invalid) {
            // Every refused line carries an error message, and its other fields are not checked.
            EXPECT_FALSE(r.error.empty());
            continue;
        }
        EXPECT_EQ(r.ip, c.ip);
        EXPECT_EQ(r.account, c.account);
        EXPECT_EQ(r.ageSeconds, c.ageSeconds);
    }
}

}  // namespace
}  // namespace tamovox::voice
