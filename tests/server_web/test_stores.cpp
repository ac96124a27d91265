/*
 * Chooses and opens the store a test runs on. One PostgreSQL server per test binary, started on
 * first use, hands each new location a fresh database. Any failure there is reported to gtest and
 * answered with a SQLite store, so callers never get a null one.
 */
#include "test_stores.h"

#include "server/web/store_postgres.h"
#include "server/web/store_sqlite.h"

#include <gtest/gtest.h>

namespace tamovox::testing {

std::string engineName(const ::testing::TestParamInfo<Engine>& info)
{
    return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}

PostgresServer& sharedPostgres()
{
    // As a function-local static, the server is built on the first call only.
    static PostgresServer server;  // stopped by its destructor at the binary's exit
    return server;
}

StoreLocation newStoreLocation(Engine engine, const QTemporaryDir& dir)
{
    StoreLocation where{engine, dir.path().toStdString(), {}};
    if (engine == Engine::Postgres) {
        PostgresServer& server = sharedPostgres();
        // These failures are non-fatal, so the location is still returned, and its empty uri makes
        // openTestStore fall back.
        if (!server.started())
            ADD_FAILURE() << "PostgreSQL: " << server.why();
        else if ((where.uri = server.freshDatabase()).empty())
            ADD_FAILURE() << "PostgreSQL: " << server.why();
    }
    return where;
}

std::unique_ptr<web::Store> openTestStore(const StoreLocation& where, const QTemporaryDir& dir)
{
    if (where.engine == Engine::Postgres && !where.uri.empty()) {
        auto store = std::make_unique<web::PostgresStore>();
        const std::string error = store->open(where.uri, 4);
        if (error.empty())
            return store;
        ADD_FAILURE() << error;
    }
    auto fallback = std::make_unique<web::SqliteStore>();
    // A SQLite location uses its own folder; a PostgreSQL one that failed uses the test's folder.
    const std::string error = fallback->open(where.engine == Engine::Sqlite ? where.dataDir : dir.path().toStdString());
    EXPECT_EQ(error, "");
    return fallback;
}

}  // namespace tamovox::testing
