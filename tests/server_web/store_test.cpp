// The logins the web server keeps in its database, over an injected clock: what a restarted
// server (a new store and new access rules on the same data folder) still lets in, and what it
// forgets.
#include "server/web/enrolment.h"
#include "server/web/routes.h"
#include "server/web/store_sqlite.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace tamovox::web {
namespace {

constexpr std::uint32_t kOwner = 0x0A000001;  // 10.0.0.1
constexpr std::int64_t kHour = 3600LL * 1000;
constexpr std::int64_t kStart = 1781337600LL * 1000;  // Unix time, as the server gives it

std::vector<std::uint8_t> colourRecord(int red, int account)
{
    const std::int32_t values[5] = {1, red, 0, 0, account};
    const auto* b = reinterpret_cast<const std::uint8_t*>(values);
    return {b, b + sizeof values};
}

HttpRequest lookup(const std::string& machine, std::uint32_t client)
{
    return {"GET", "/Hw7rTq2Lmc.php", {{"S", "2"}, {"I", machine}, {"V", "QUENTAR 0.7.9"}, {"A", ""}, {"F", ""}}, {}, {}, client};
}

HttpRequest colourPost(int red, int account, std::uint32_t client)
{
    return {"POST", "/users/params.php", {}, {}, colourRecord(red, account), client};
}

// One run of the server on the data folder: its store, its access rules, its routing.
struct ServerRun {
    SqliteStore store;
    AccessRules access;
    RouteContext context{store, access, EnrolMode::Open, nullptr};
    explicit ServerRun(const QTemporaryDir& dir) { EXPECT_EQ(store.open(dir.path().toStdString()), ""); }
    int status(const HttpRequest& request, std::int64_t nowMs) { return routeRequest(request, context, nowMs).status; }
};

TEST(KeptLogins, AClientThatLoggedInBeforeARestartGoesOnForItsAdmissionTime)
{
    QTemporaryDir dir;
    int owner = 0;
    {
        ServerRun first(dir);
        Profile p;
        p.machineId = "0000000000000001";
        p.displayName = "Test";
        owner = enrolAccount(first.store, p, {}).number;
        ASSERT_GT(owner, 0);
        EXPECT_EQ(first.status(lookup("0000000000000001", kOwner), kStart), 200);
        EXPECT_EQ(first.status(lookup("9999999999999999", kOwner), kStart + kHour), 200) << "the guest, an hour later";
    }
    struct Case {
        const char* label;
        std::int64_t restartAt;
        std::int64_t postAt;
        int status;
        std::size_t kept;
    };
    const Case cases[] = {
        {"restarted at once", kStart + 1000, kStart + 2000, 200, 2},
        {"restarted a day less a second later", kStart + 24 * kHour - 1000, kStart + 24 * kHour - 500, 200, 2},
        {"the login a day old when posting", kStart + 1000, kStart + 24 * kHour + 1, 403, 2},
        {"restarted after the admission time", kStart + 24 * kHour + 1, kStart + 24 * kHour + 2, 403, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ServerRun restarted(dir);
        EXPECT_EQ(restoreLogins(restarted.context, c.restartAt), c.kept);
        EXPECT_EQ(restarted.status(colourPost(7, owner, kOwner), c.postAt), c.status);
        EXPECT_EQ(restarted.status(colourPost(7, owner, 0x0A000002), c.postAt), 403) << "nor from another address";
    }
}

TEST(KeptLogins, AnOlderTimeToldAgainNeverShortensALoginAndOldOnesAreForgotten)
{
    QTemporaryDir dir;
    SqliteStore store;
    ASSERT_EQ(store.open(dir.path().toStdString()), "");
    ASSERT_TRUE(store.recordLogin(kOwner, 20001, kStart + kHour, kStart).done);
    ASSERT_TRUE(store.recordLogin(kOwner, 20001, kStart, kStart).done);
    ASSERT_TRUE(store.recordLogin(kOwner, 20002, kStart + 2 * kHour, kStart).done);
    const auto kept = store.loginsSince(kStart);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ((*kept)[0].account, 20001) << "oldest first";
    EXPECT_EQ((*kept)[0].atMs, kStart + kHour);
    EXPECT_EQ((*kept)[1].atMs, kStart + 2 * kHour);
    EXPECT_EQ(store.loginsSince(kStart + kHour + 1)->size(), 1u);

    // Now and then those older than the admission time leave the database for good.
    for (int account = 1; account <= 256; ++account)
        ASSERT_TRUE(store.recordLogin(0x0A000009, account, kStart + 3 * kHour, kStart + 2 * kHour).done);
    EXPECT_EQ(store.loginsSince(0)->size(), 257u) << "20001's login is gone, 20002's and the new ones stay";
}

}  // namespace
}  // namespace tamovox::web
