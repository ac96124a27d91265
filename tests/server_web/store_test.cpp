// The store on both engines: the logins the web server keeps in its database, over an injected
// clock (what a restarted server, a new store and new access rules on the same data, still lets
// in, and what it forgets); and on PostgreSQL, what several instances sharing one database meet:
// migrations at once, numbers drawn at once, a login answered by another instance, a database
// server that crashes and comes back.
#include "server/web/enrolment.h"
#include "server/web/routes.h"
#include "server/web/store_postgres.h"
#include "test_stores.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <set>
#include <thread>

namespace tamovox::web {
namespace {

constexpr std::uint32_t kOwner = 0x0A000001;  // 10.0.0.1
// Every time in this file is in milliseconds, so one hour is 3'600'000.
constexpr std::int64_t kHour = 3600LL * 1000;
constexpr std::int64_t kStart = 1781337600LL * 1000;  // Unix time, as the server gives it

// Lays out five 32-bit integers in host byte order, 20 bytes in all: 1, red, two zeros, then the
// account number.
std::vector<std::uint8_t> colourRecord(int red, int account)
{
    const std::int32_t values[5] = {1, red, 0, 0, account};
    const auto* b = reinterpret_cast<const std::uint8_t*>(values);
    return {b, b + sizeof values};
}

// Builds a lookup from the given client address. Only the query parameters are filled in, and the
// machine id goes in I.
HttpRequest lookup(const std::string& machine, std::uint32_t client)
{
    return {"GET", "/Hw7rTq2Lmc.php", {{"S", "2"}, {"I", machine}, {"V", "QUENTAR 0.7.9"}, {"A", ""}, {"F", ""}}, {}, {}, client};
}

// Builds a colour change naming the account, sent from client; the tests expect it admitted only
// when that account logged in from that address.
HttpRequest colourPost(int red, int account, std::uint32_t client)
{
    return {"POST", "/users/params.php", {}, {}, colourRecord(red, account), client};
}

// One run of the server on the data: its store, its access rules, its routing.
struct ServerRun {
    // owned is declared before store, so the unique_ptr is already set when the reference binds to
    // it. context likewise needs store and access built first.
    std::unique_ptr<Store> owned;
    Store& store;
    AccessRules access;
    RouteContext context{store, access, EnrolMode::Open, nullptr};
    ServerRun(const testing::StoreLocation& where, const QTemporaryDir& dir)
        : owned(testing::openTestStore(where, dir)), store(*owned)
    {
    }
    // Routes one request at the given time and keeps only its status.
    int status(const HttpRequest& request, std::int64_t nowMs) { return routeRequest(request, context, nowMs).status; }
};

class KeptLogins : public ::testing::TestWithParam<testing::Engine> {
protected:
    QTemporaryDir dir;
    // Each test gets a fresh location. For PostgreSQL, a failure to get one is recorded, and
    // openTestStore then falls back to SQLite.
    testing::StoreLocation where = testing::newStoreLocation(GetParam(), dir);
};

TEST_P(KeptLogins, AClientThatLoggedInBeforeARestartGoesOnForItsAdmissionTime)
{
    int owner = 0;
    {
        // The first run enrols the owner and logs it in at kStart. The guest logs in from the same
        // address an hour later, so two logins exist for the restarts below.
        ServerRun first(where, dir);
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
    // The cases put the admission time at 24 hours. A post 24 h - 500 ms after the login passes,
    // and one at 24 h + 1 ms is refused even though the login was restored. A restart at 24 h + 1
    // ms keeps only the guest's login, which is then 23 h + 1 ms old.
    const Case cases[] = {
        {"restarted at once", kStart + 1000, kStart + 2000, 200, 2},
        {"restarted a day less a second later", kStart + 24 * kHour - 1000, kStart + 24 * kHour - 500, 200, 2},
        {"the login a day old when posting", kStart + 1000, kStart + 24 * kHour + 1, 403, 2},
        {"restarted after the admission time", kStart + 24 * kHour + 1, kStart + 24 * kHour + 2, 403, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case reopens the same data as a new server, so no case can carry logins in memory
        // to the next.
        ServerRun restarted(where, dir);
        // restoreLogins reloads the logins still young enough at restartAt and returns how many it
        // kept.
        EXPECT_EQ(restoreLogins(restarted.context, c.restartAt), c.kept);
        EXPECT_EQ(restarted.status(colourPost(7, owner, kOwner), c.postAt), c.status);
        EXPECT_EQ(restarted.status(colourPost(7, owner, 0x0A000002), c.postAt), 403) << "nor from another address";
    }
}

TEST_P(KeptLogins, AnOlderTimeToldAgainNeverShortensALoginAndOldOnesAreForgotten)
{
    const auto opened = testing::openTestStore(where, dir);
    Store& store = *opened;
    // The fourth argument acts as the cut-off for forgetting. With kStart there, no recorded login
    // is old enough to go.
    ASSERT_TRUE(store.recordLogin(kOwner, 20001, kStart + kHour, kStart).done);
    // This time is older than the one already kept for this address and account, so the kept time
    // stays kStart + kHour.
    ASSERT_TRUE(store.recordLogin(kOwner, 20001, kStart, kStart).done);
    ASSERT_TRUE(store.recordLogin(kOwner, 20002, kStart + 2 * kHour, kStart).done);
    const auto kept = store.loginsSince(kStart);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ((*kept)[0].account, 20001) << "oldest first";
    EXPECT_EQ((*kept)[0].atMs, kStart + kHour);
    EXPECT_EQ((*kept)[1].atMs, kStart + 2 * kHour);
    // Strictly after kStart + kHour, only 20002's login remains.
    EXPECT_EQ(store.loginsSince(kStart + kHour + 1)->size(), 1u);

    // Now and then those older than the admission time leave the database for good.
    for (int account = 1; account <= 256; ++account)
        ASSERT_TRUE(store.recordLogin(0x0A000009, account, kStart + 3 * kHour, kStart + 2 * kHour).done);
    // With the cut-off moved to kStart + 2 h, 20001's login at kStart + kHour goes. 20002's login,
    // exactly at the cut-off, stays, which gives 256 + 1 = 257.
    EXPECT_EQ(store.loginsSince(0)->size(), 257u) << "20001's login is gone, 20002's and the new ones stay";
    // loginsOf filters by address: all 256 new logins come from 0x0A000009, and none from
    // 0x0A000003.
    EXPECT_EQ(store.loginsOf(0x0A000009, 0)->size(), 256u);
    EXPECT_TRUE(store.loginsOf(0x0A000003, 0)->empty());
}

// Every KeptLogins test runs on both engines, and engineName names each instance.
INSTANTIATE_TEST_SUITE_P(Engines, KeptLogins, ::testing::Values(testing::Engine::Sqlite, testing::Engine::Postgres),
                         testing::engineName);

// Several instances on one PostgreSQL database.
class SharedPostgres : public ::testing::Test {
protected:
    QTemporaryDir dir;
    testing::StoreLocation where = testing::newStoreLocation(testing::Engine::Postgres, dir);
    // newStoreLocation reports a missing PostgreSQL server with a non-fatal failure while the
    // fixture is built. This assertion stops the test before it runs on the SQLite fallback.
    void SetUp() override { ASSERT_FALSE(HasFailure()); }
};

TEST_F(SharedPostgres, InstancesStartingTogetherMigrateOnceAndDrawDistinctNumbers)
{
    constexpr int kInstances = 4;
    constexpr int kPerInstance = 10;
    std::vector<std::unique_ptr<PostgresStore>> stores(kInstances);
    std::vector<std::string> errors(kInstances);
    {
        std::vector<std::thread> starting;
        for (int i = 0; i < kInstances; ++i)
            starting.emplace_back([&, i] {
                stores[i] = std::make_unique<PostgresStore>();
                // All four open the same empty database at once, so they race to create the
                // schema.
                errors[i] = stores[i]->open(where.uri, 2);
            });
        for (std::thread& t : starting)
            t.join();
    }
    for (const std::string& error : errors)
        ASSERT_EQ(error, "") << "a second instance waits for the first's migration, then finds it done";

    std::vector<std::vector<int>> numbers(kInstances);
    {
        std::vector<std::thread> enrolling;
        for (int i = 0; i < kInstances; ++i)
            enrolling.emplace_back([&, i] {
                for (int n = 0; n < kPerInstance; ++n) {
                    Profile p;
                    // These give distinct 16-digit machine ids; instance 3's last one is
                    // 1000000000000000 + 309.
                    p.machineId = std::to_string(1000000000000000LL + i * 100 + n);
                    p.displayName = "Instance " + std::to_string(i);
                    numbers[i].push_back(enrolAccount(*stores[i], p, {}).number);
                }
            });
        for (std::thread& t : enrolling)
            t.join();
    }
    std::set<int> all;
    for (const auto& drawn : numbers)
        for (int number : drawn) {
            EXPECT_GE(number, kFirstAccountNumber);
            all.insert(number);
        }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kInstances * kPerInstance)) << "no number drawn twice";
    // Forty distinct numbers, all at least the first and the largest exactly 39 above it, can only
    // be the unbroken run starting at kFirstAccountNumber.
    EXPECT_EQ(*all.rbegin(), kFirstAccountNumber + kInstances * kPerInstance - 1) << "none skipped";
    // This is instance 0's first machine, asked about through instance 3's store.
    const auto again = stores[3]->knownMachine("1000000000000000");
    EXPECT_TRUE(again.duplicate) << "what one instance stored, another knows";
}

TEST_F(SharedPostgres, ALoginAnsweredByOneInstanceLetsTheOtherTakeItsColour)
{
    ServerRun first(where, dir);
    // Two runs share one database but keep separate access rules and contexts, as two server
    // processes would.
    ServerRun second(where, dir);
    Profile p;
    p.machineId = "0000000000000001";
    p.displayName = "Test";
    const int owner = enrolAccount(first.store, p, {}).number;
    ASSERT_GT(owner, 0);
    EXPECT_EQ(second.status(colourPost(7, owner, kOwner), kStart), 403) << "no login yet";
    EXPECT_EQ(first.status(lookup("0000000000000001", kOwner), kStart), 200);
    EXPECT_EQ(second.status(colourPost(7, owner, kOwner), kStart + 1000), 200) << "the login is in the database";
    EXPECT_EQ(second.status(colourPost(7, owner, 0x0A000002), kStart + 1000), 403) << "from that address alone";
    // The colour set through the second instance reads back through the first.
    EXPECT_EQ(*first.store.colour(owner), 7u);
}

TEST(PostgresSchema, ADatabaseOfALaterVersionIsRefused)
{
    testing::PostgresServer& server = testing::sharedPostgres();
    ASSERT_TRUE(server.started()) << server.why();
    const std::string uri = server.freshDatabase();
    ASSERT_FALSE(uri.empty()) << server.why();
    {
        PostgresStore store;
        // Opening an empty database creates the schema at this build's version.
        ASSERT_EQ(store.open(uri, 1), "");
    }
    // What a later build would leave: its version, with the data of this one.
    const std::string psql = testing::postgresBinDir() + "/psql";
    // Raises the stored version by one behind the store's back. psql's output is discarded, and
    // only its exit code counts.
    ASSERT_EQ(testing::runProgram({psql, "-q", "-d", uri, "-c", "UPDATE schema_version SET version = version + 1"}, {},
                                  "/dev/null"),
              0);
    PostgresStore store;
    const std::string error = store.open(uri, 1);
    EXPECT_NE(error.find("later than this server's"), std::string::npos) << error;
}

// The database server dies (SIGKILL) and comes back: meanwhile every call fails, none is taken for
// "not there"; once it is back the same store goes on, its connections made again.
TEST(PostgresOutage, CallsFailWhileTheServerIsDownAndGoOnOnceItIsBack)
{
    testing::PostgresServer server;  // its own: this test kills it
    ASSERT_TRUE(server.started()) << server.why();
    const std::string uri = server.freshDatabase();
    ASSERT_FALSE(uri.empty()) << server.why();
    std::vector<std::string> logged;
    PostgresStore store;
    // The store's log lines are collected so the test can check that failures get logged. The
    // connect timeout bounds how long each call waits on the dead server.
    ASSERT_EQ(store.open(uri + "&connect_timeout=5", 2, [&](const std::string& line) { logged.push_back(line); }), "");
    Profile p;
    p.machineId = "0000000000000001";
    p.displayName = "Test";
    const int owner = enrolAccount(store, p, {}).number;
    ASSERT_EQ(owner, kFirstAccountNumber);

    // SIGKILL breaks the store's open connections without a clean close.
    server.kill();
    const auto account = store.accountByMachine("0000000000000001");
    EXPECT_FALSE(account);
    // The call must report a store failure and not an empty result, or a dead database would look
    // like an unknown machine.
    EXPECT_NE(account.failure, StoreFailure::None) << "a failure, not an unknown machine";
    const Written colour = store.setColour(owner, 0xFF);
    EXPECT_FALSE(colour.done);
    EXPECT_NE(colour.failure, StoreFailure::None);
    EXPECT_FALSE(logged.empty()) << "each failure is logged";

    // The same server restarts on the same data, and the store is not reopened.
    ASSERT_TRUE(server.start()) << server.why();
    EXPECT_EQ(store.accountByMachine("0000000000000001")->number, owner) << "acknowledged before the crash, kept";
    EXPECT_TRUE(store.setColour(owner, 0xFF).done);
    EXPECT_EQ(*store.colour(owner), 0xFFu);
}

}  // namespace
}  // namespace tamovox::web
