// The store of a test on either engine: SQLite in the test's folder, or a database of its own on
// a PostgreSQL server the test binary starts once, on first use, and stops at its exit.
#pragma once

#include "server/web/store.h"

#include "tests/support/postgres.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <string>

namespace tamovox::testing {

enum class Engine { Sqlite, Postgres };

// For INSTANTIATE_TEST_SUITE_P's names.
std::string engineName(const ::testing::TestParamInfo<Engine>& info);

// Where a store is: reopened there, it is the same data (a restarted server).
struct StoreLocation {
    Engine engine = Engine::Sqlite;
    std::string dataDir;
    std::string uri;  // PostgreSQL's
};

// A new, empty place for a store of that engine (for PostgreSQL a fresh database).
StoreLocation newStoreLocation(Engine engine, const QTemporaryDir& dir);
// Opens the store there. When it cannot, the test fails and gets a SQLite store in dir instead,
// so that a fixture never holds a null store.
std::unique_ptr<web::Store> openTestStore(const StoreLocation& where, const QTemporaryDir& dir);

// The binary's PostgreSQL server.
PostgresServer& sharedPostgres();

}  // namespace tamovox::testing
