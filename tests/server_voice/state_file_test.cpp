// The voice server's state files: what a restart reads back of what was written, over injected
// clocks (the loop's monotonic one and the wall clock jump apart across a restart), and the
// lines an operator's hand or a damaged disk can leave.
#include "server/voice/state_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tamovox::voice {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kUnixNow = 1781337600LL * kSecond;  // 2026-06-13T08:00:00Z

struct TempFolder {
    std::string path;
    TempFolder()
    {
        char name[] = "/tmp/tamovox-state-test-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(StateFile, LoginsComeBackWithTheirAgeAcrossARestartAndExpireOnTime)
{
    // Written by a server whose monotonic clock read 5000 s; read back by one whose clock reads
    // 12 s, 10 minutes of wall time later. The ttl is 1 h.
    LoginTable before;
    before.ttlMs = 3600 * kSecond;
    const std::int64_t writtenMono = 5000 * kSecond;
    recordLogin(before, 0x7F000301, 513, writtenMono - 10 * kSecond);    // 10 s old
    recordLogin(before, 0x7F000302, 514, writtenMono - 2400 * kSecond);  // 40 min old
    recordLogin(before, 0x7F000303, 515, writtenMono - 3600 * kSecond);  // expired already: not written
    const std::string text = formatLogins(loginsOf(before, writtenMono, kUnixNow));
    EXPECT_EQ(text.find("127.0.3.3"), std::string::npos);

    ParseErrors errors;
    const std::vector<SavedLogin> saved = parseLogins(text, errors);
    EXPECT_TRUE(errors.lines.empty());
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].account, 514) << "oldest first";

    LoginTable after;
    after.ttlMs = 3600 * kSecond;
    const std::int64_t startMono = 12 * kSecond;
    EXPECT_EQ(restoreLogins(after, saved, startMono, kUnixNow + 600 * kSecond), 2u);
    struct Case {
        std::uint32_t ip;
        std::uint16_t account;
        std::int64_t atMono;
        bool in;
    };
    const Case cases[] = {
        {0x7F000301, 513, startMono, true},
        {0x7F000301, 513, startMono + 2989 * kSecond, true},   // 10 s + 10 min + 2989 s < 1 h
        {0x7F000301, 513, startMono + 2990 * kSecond, false},  // 1 h after its lookup
        {0x7F000302, 514, startMono, true},
        {0x7F000302, 514, startMono + 599 * kSecond, true},
        {0x7F000302, 514, startMono + 600 * kSecond, false},
        {0x7F000301, 514, startMono, false},  // a login is its address's and its account's together
        {0x7F000303, 515, startMono, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.account) + " at " + std::to_string(c.atMono));
        EXPECT_EQ(isLoggedIn(after, c.ip, c.account, c.atMono), c.in);
    }
    // Admission asks whether an address has any login before it keeps anything of a sender: the
    // restored ones count, and stop counting with their address's last pair.
    EXPECT_TRUE(hasLogin(after, 0x7F000301));
    EXPECT_TRUE(hasLogin(after, 0x7F000302));
    EXPECT_FALSE(hasLogin(after, 0x7F000303));
    forgetExpiredLogins(after, startMono + 600 * kSecond);
    EXPECT_TRUE(hasLogin(after, 0x7F000301));
    EXPECT_FALSE(hasLogin(after, 0x7F000302));

    // A file read after a long stop keeps only what is still young; a clock set back since the
    // write makes no login newer than now.
    LoginTable late;
    late.ttlMs = 3600 * kSecond;
    EXPECT_EQ(restoreLogins(late, saved, startMono, kUnixNow + 3000 * kSecond), 1u);
    LoginTable setBack;
    setBack.ttlMs = 3600 * kSecond;
    EXPECT_EQ(restoreLogins(setBack, saved, startMono, kUnixNow - 7200 * kSecond), 2u);
    EXPECT_FALSE(isLoggedIn(setBack, 0x7F000301, 513, startMono + 3600 * kSecond));
}

TEST(StateFile, OrdersRoundTripAndClearedOnesStayGone)
{
    RelayState state;
    ASSERT_TRUE(setOrder(state, 513, "ban"));
    ASSERT_TRUE(setOrder(state, 20001, "update"));
    ASSERT_TRUE(setOrder(state, 7, "close"));
    ASSERT_TRUE(setOrder(state, 7, "clear"));
    const std::string text = formatOrders(ordersOf(state));
    EXPECT_NE(text.find("\norder 513 ban\norder 20001 update\n"), std::string::npos) << text;

    ParseErrors errors;
    RelayState restarted;
    restoreOrders(restarted, parseOrders(text, errors));
    EXPECT_TRUE(errors.lines.empty());
    EXPECT_EQ(statusCodeFor(restarted, 513), kStatusBanned);
    EXPECT_EQ(statusCodeFor(restarted, 20001), kStatusUpdate);
    EXPECT_EQ(statusCodeFor(restarted, 7), kStatusNormal);
}

TEST(StateFile, BadLinesAreSkippedOneByOneWithTheirNumbers)
{
    struct Case {
        const char* line;
        bool order;  // read as an order file, else as a logins file
        bool kept;
    };
    const Case cases[] = {
        {"order 513 ban", true, true},
        {"  order\t513   close  \r", true, true},  // blanks, tabs and a CRLF from an editor
        {"order 65536 ban", true, false},
        {"order 513 clear", true, false},  // clear is no order to keep
        {"order 513", true, false},
        {"order 513 ban now", true, false},
        {"login 10.0.0.1 5 2026-06-13T08:00:00Z", true, false},
        {"login 10.0.0.1 5 2026-06-13T08:00:00Z", false, true},
        {"login 10.0.0.1 5 2026-02-31T08:00:00Z", false, false},  // no such day
        {"login 10.0.0.1 5 2026-06-13 08:00:00", false, false},
        {"login 10.0.0.1 5 2026-06-13T08:00:00+02:00", false, false},
        {"login 10.0.0.256 5 2026-06-13T08:00:00Z", false, false},
        {"login 10.0.0.1 -5 2026-06-13T08:00:00Z", false, false},
        {"\xff\xfe garbage", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = std::string("# comment\n\n") + c.line + "\n";
        ParseErrors errors;
        const std::size_t kept = c.order ? parseOrders(text, errors).size() : parseLogins(text, errors).size();
        EXPECT_EQ(kept, c.kept ? 1u : 0u);
        ASSERT_EQ(errors.lines.size(), c.kept ? 0u : 1u);
        if (!c.kept) {
            EXPECT_EQ(errors.lines[0].rfind("line 3: ", 0), 0u) << errors.lines[0];
        }
    }
}

TEST(StateFile, TheWriteReplacesTheFileWholeAndReadingRefusesWhatIsNotOne)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string path = folder.path + "/orders";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, "old\n", error)) << error;
    ASSERT_TRUE(writeFileAtomically(path, "new\n", error)) << error;
    EXPECT_EQ(readAll(path), "new\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string text;
    EXPECT_EQ(readStateFile(path, 100, text, error), FileRead::Read);
    EXPECT_EQ(text, "new\n");
    EXPECT_EQ(readStateFile(folder.path + "/none", 100, text, error), FileRead::Missing);
    EXPECT_EQ(readStateFile(path, 3, text, error), FileRead::Failed) << "larger than allowed";
    EXPECT_EQ(readStateFile(folder.path, 100, text, error), FileRead::Failed) << "a folder";
    ASSERT_EQ(symlink(path.c_str(), (folder.path + "/link").c_str()), 0);
    EXPECT_EQ(readStateFile(folder.path + "/link", 100, text, error), FileRead::Failed) << "a link";
    ASSERT_EQ(mkfifo((folder.path + "/pipe").c_str(), 0600), 0);
    EXPECT_EQ(readStateFile(folder.path + "/pipe", 100, text, error), FileRead::Failed) << "a pipe, without waiting on it";
    EXPECT_FALSE(writeFileAtomically(folder.path + "/gone/orders", "x", error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace tamovox::voice
