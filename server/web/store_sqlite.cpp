/*
 * Keeps the web server's accounts, waiting enrolments, account pictures and colours, channel
 * pictures and recent logins in one SQLite file in the data folder. open creates the file for its
 * owner alone, turns on write-ahead logging, foreign keys and full sync, creates the tables and
 * adds the digest column to older files; every other method works through the connection it opens.
 * Each public method but open takes lock_ and runs its SQL through the Statement wrapper on that
 * one connection. enrol, enrolPending and approve check and write inside one Transaction begun
 * IMMEDIATE, so no other writer can come between the check and the write. A failed SQLite call
 * goes through failed, which logs it and maps it to the StoreFailure returned in Created, Found or
 * Written, while a missing row comes back as an empty result, not a failure.
 */
#include "store_sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tamovox::web {

namespace {

// Every statement is IF NOT EXISTS, so open runs the whole text on each start against new and
// existing files alike. Pictures and colours cascade on deleting their account only because open
// turns foreign_keys on. logins keeps one row per address and account pair holding its latest
// time; logins_by_time serves the at >= reads and the newest-first ordering of the prune.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  number INTEGER PRIMARY KEY,
  machine_id TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  first_name TEXT NOT NULL DEFAULT '',
  nickname TEXT NOT NULL DEFAULT '',
  city TEXT NOT NULL DEFAULT '',
  phrase TEXT NOT NULL DEFAULT '',
  day TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  folder TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS pictures (
  number INTEGER PRIMARY KEY REFERENCES accounts(number) ON DELETE CASCADE,
  png BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS colours (
  number INTEGER PRIMARY KEY REFERENCES accounts(number) ON DELETE CASCADE,
  colour INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS shared_pictures (
  channel INTEGER PRIMARY KEY,
  data BLOB NOT NULL,
  name TEXT NOT NULL,
  updated TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS pending_enrolments (
  machine_id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  first_name TEXT NOT NULL DEFAULT '',
  nickname TEXT NOT NULL DEFAULT '',
  city TEXT NOT NULL DEFAULT '',
  phrase TEXT NOT NULL DEFAULT '',
  day TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  folder TEXT NOT NULL DEFAULT '',
  png BLOB NOT NULL,
  created TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS logins (
  address INTEGER NOT NULL,
  account INTEGER NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (address, account)
);
CREATE INDEX IF NOT EXISTS logins_by_time ON logins (at);
)sql";

// Columns added since the first schema, for data folders made before them.
constexpr const char* kSharedPictureDigest = "ALTER TABLE shared_pictures ADD COLUMN digest BLOB";

// Nine columns whose order fixes the offsets used by bindProfile and readProfile, and the ?2 to
// ?10 and ?1 to ?9 placeholders of the inserts that splice it in.
constexpr const char* kProfileColumns = "machine_id, display_name, first_name, nickname, city, phrase, day, email, folder";

// One prepared statement, finalised on every path out. A failure to prepare or bind is kept and
// returned by step, so that one check of step's result covers them all.
class Statement {
public:
    // A failed prepare leaves stmt_ null and its code in rc_; every later bind is skipped and step
    // returns that code, so the error reported by failed is still the prepare's own.
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    // sqlite3_finalize on a null statement does nothing, so a failed prepare needs no special case
    // here.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& bind(int i, std::int64_t value)
    {
        // Only the first failing bind is kept, for example SQLITE_RANGE for an index past the last
        // placeholder; later binds are skipped.
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_int64(stmt_, i, value);
        return *this;
    }
    Statement& bind(int i, const std::string& value)
    {
        if (rc_ == SQLITE_OK)
            rc_ = sqlite3_bind_text(stmt_, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindBlob(int i, const std::vector<std::uint8_t>& value)
    {
        // An empty blob is a blob, not NULL.
        if (rc_ == SQLITE_OK)
            rc_ = value.empty() ? sqlite3_bind_zeroblob(stmt_, i, 0)
                                : sqlite3_bind_blob(stmt_, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE, or the error.
    int step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }
    // A NULL column reads as an empty string. The length is asked for after the text, the order
    // SQLite needs so that the byte count matches the converted text.
    std::string text(int column)
    {
        const unsigned char* t = sqlite3_column_text(stmt_, column);
        return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, column)) : std::string();
    }
    std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
    std::vector<std::uint8_t> blob(int column)
    {
        // A NULL column and a zero-length blob both read as an empty vector.
        const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
        return b ? std::vector<std::uint8_t>(b, b + sqlite3_column_bytes(stmt_, column)) : std::vector<std::uint8_t>();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// BEGIN IMMEDIATE on construction; rolled back on the way out unless committed. SQLite ends a
// transaction by itself after some failures (a full disk, an I/O error): then there is nothing
// to roll back.
class Transaction {
public:
    // IMMEDIATE takes the write lock at once, so contention shows up here as SQLITE_BUSY after the
    // busy timeout instead of partway through the writes.
    explicit Transaction(sqlite3* db) : db_(db) { rc_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
    ~Transaction()
    {
        // Rolls back only a transaction that really began, was not committed and is still open;
        // sqlite3_get_autocommit returns nonzero once SQLite has ended it by itself.
        if (rc_ == SQLITE_OK && !committed_ && !sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    int began() const { return rc_; }
    int commit()
    {
        const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        // A failed COMMIT leaves committed_ false, so the destructor rolls back whatever is still
        // open.
        committed_ = rc == SQLITE_OK;
        return rc;
    }

private:
    sqlite3* db_;
    int rc_;
    bool committed_ = false;
};

// SQLITE_ROW when the table has the column, SQLITE_DONE when not, else the error.
int hasColumn(sqlite3* db, const char* table, const char* column)
{
    // The table name is spliced into the SQL and only the column is bound, so callers pass literal
    // table names.
    Statement query(db, (std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1").c_str());
    return query.bind(1, std::string(column)).step();
}

// The kind of a failed result; the OS error tells a full or read-only disk behind an I/O error.
StoreFailure classify(sqlite3* db, int rc)
{
    // Masks an extended code down to its primary one; SQLITE_IOERR_WRITE, for instance, counts as
    // SQLITE_IOERR.
    const int primary = rc & 0xFF;
    if (primary == SQLITE_FULL)
        return StoreFailure::Full;
    if (primary == SQLITE_READONLY)
        return StoreFailure::ReadOnly;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return StoreFailure::Busy;
    // The OS error behind an I/O or open failure tells a full disk or quota (ENOSPC, EDQUOT) or a
    // read-only or forbidden file (EROFS, EACCES, EPERM); any other code is Broken.
    if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
        const int error = sqlite3_system_errno(db);
        if (error == ENOSPC || error == EDQUOT)
            return StoreFailure::Full;
        if (error == EROFS || error == EACCES || error == EPERM)
            return StoreFailure::ReadOnly;
    }
    return StoreFailure::Broken;
}

// recordLogin prunes on the first login after start and then on every 256th, because the counter
// is compared before it is incremented: counts 0, 256, 512 prune.
constexpr unsigned kLoginsPerPrune = 256;

// The profile columns of kProfileColumns, bound from first on.
void bindProfile(Statement& statement, int first, const Profile& p)
{
    // With first = 2, as in insertAccount, the profile takes ?2 to ?10 after the number in ?1.
    statement.bind(first, p.machineId).bind(first + 1, p.displayName).bind(first + 2, p.firstName);
    statement.bind(first + 3, p.nickname).bind(first + 4, p.city).bind(first + 5, p.phrase);
    statement.bind(first + 6, p.day).bind(first + 7, p.email).bind(first + 8, p.folder);
}

// Reads the nine kProfileColumns from column first onward; callers pass 0 when the query begins
// with them and 2 when number and status come first.
Profile readProfile(Statement& statement, int first)
{
    Profile p;
    p.machineId = statement.text(first);
    p.displayName = statement.text(first + 1);
    p.firstName = statement.text(first + 2);
    p.nickname = statement.text(first + 3);
    p.city = statement.text(first + 4);
    p.phrase = statement.text(first + 5);
    p.day = statement.text(first + 6);
    p.email = statement.text(first + 7);
    p.folder = statement.text(first + 8);
    return p;
}

}  // namespace

SqliteStore::~SqliteStore()
{
    // sqlite3_open_v2 can hand back a handle even when it fails, so that one is closed here too.
    if (db_)
        sqlite3_close(db_);
}

// Returns an empty string on success, else a sentence for the operator; the connection then serves
// every later call.
std::string SqliteStore::open(const std::string& dataDir, StoreLog log)
{
    log_ = std::move(log);
    const std::string path = dataDir + "/" + kDatabaseFile;
    // The machine identifiers are the accounts' keys: the files are the owner's alone, whatever
    // mode an earlier version left them with.
    const mode_t oldMask = ::umask(077);
    const int opened =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    ::umask(oldMask);
    if (opened != SQLITE_OK)
        return "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    // Also narrows files made earlier under a wider mode. A file not there yet (ENOENT) or on a
    // read-only file system (EROFS) is no reason to refuse the start.
    for (const char* suffix : {"", "-wal", "-shm"})
        if (::chmod((path + suffix).c_str(), 0600) != 0 && errno != ENOENT && errno != EROFS)
            return "cannot make " + path + suffix + " private: " + std::strerror(errno);
    sqlite3_busy_timeout(db_, 5000);  // the admin commands and other instances may write meanwhile
    char* error = nullptr;
    // FULL: each commit flushes the write-ahead log, so what a reply says is stored survives a
    // power cut (NORMAL would leave the last commits to the next checkpoint).
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL;") + kSchema;
    int result = sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, &error);
    if (result == SQLITE_OK) {
        // The one migration: a file whose shared_pictures lacks digest gets it here. SQLITE_ROW
        // means it is there already and counts as success; any other code is an error with no
        // message in error, so the reason below falls back to sqlite3_errmsg.
        result = hasColumn(db_, "shared_pictures", "digest");
        if (result == SQLITE_DONE)
            result = sqlite3_exec(db_, kSharedPictureDigest, nullptr, nullptr, &error);
        else if (result == SQLITE_ROW)
            result = SQLITE_OK;
    }
    if (result != SQLITE_OK) {
        std::string reason = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        return "cannot prepare " + path + ": " + reason;
    }
    // A read-only file still opens, so reads keep being served; only a note is logged.
    if (sqlite3_db_readonly(db_, "main") == 1 && log_)
        log_("store: " + path + " is read-only: what it holds is served, every write is refused (503)");
    return {};
}

// Must run right after the failing call, before any other call on db_, because the extended code,
// message and OS error it reports are those of the last call on the connection.
StoreFailure SqliteStore::failed(const char* what)
{
    const int rc = sqlite3_extended_errcode(db_);
    const StoreFailure failure = classify(db_, rc);
    if (log_) {
        std::string line = std::string("store: cannot ") + what + ": " + sqlite3_errmsg(db_);
        // The OS error is added only for I/O and open failures, the only kinds where classify
        // looks at it.
        if (const int error = sqlite3_system_errno(db_); error != 0 && ((rc & 0xFF) == SQLITE_IOERR || (rc & 0xFF) == SQLITE_CANTOPEN))
            line += std::string(" (") + std::strerror(error) + ")";
        log_(line);
    }
    return failure;
}

Store::Created SqliteStore::enrol(const Profile& p, const std::vector<std::uint8_t>& png, const Portrait& portrait)
{
    std::lock_guard guard(lock_);
    // Declared before the lookups, so every early return below rolls the transaction back in its
    // destructor.
    Transaction transaction(db_);
    Created created;
    if (transaction.began() != SQLITE_OK) {
        created.failure = failed("begin an enrolment");
        return created;
    }
    // Inside the transaction: another instance cannot enrol the same machine meanwhile.
    created = knownMachineLocked(p.machineId);
    if (created.duplicate || created.failure != StoreFailure::None)
        return created;
    created = insertAccount(p, png, portrait);
    // insertAccount returning 0 with only an error, such as no free number, skips the commit, and
    // the destructor rolls back.
    if (created.number > 0 && transaction.commit() != SQLITE_OK) {
        created.number = 0;
        created.failure = failed("commit an enrolment");
    }
    return created;
}

Store::Created SqliteStore::knownMachine(const std::string& machineId)
{
    std::lock_guard guard(lock_);
    return knownMachineLocked(machineId);
}

// The caller holds lock_. An existing account is a duplicate that carries its number; a waiting
// enrolment is a duplicate without one.
Store::Created SqliteStore::knownMachineLocked(const std::string& machineId)
{
    Created created;
    Statement existing(db_, "SELECT number FROM accounts WHERE machine_id = ?1");
    const int rc = existing.bind(1, machineId).step();
    if (rc == SQLITE_ROW) {
        created.duplicate = true;
        created.number = static_cast<int>(existing.integer(0));
        created.error = "Ce PC est déjà inscrit (compte " + std::to_string(created.number) + ").";
        return created;
    }
    if (rc != SQLITE_DONE) {
        created.failure = failed("look up a machine");
        return created;
    }
    Statement pending(db_, "SELECT 1 FROM pending_enrolments WHERE machine_id = ?1");
    const int waiting = pending.bind(1, machineId).step();
    if (waiting == SQLITE_ROW) {
        created.duplicate = true;
        created.error = "Ce PC attend déjà la validation de son inscription.";
    } else if (waiting != SQLITE_DONE) {
        created.failure = failed("look up a waiting enrolment");
    }
    return created;
}

// Inside a transaction: the next number, the account, its picture and a black background.
Store::Created SqliteStore::insertAccount(const Profile& p, const std::vector<std::uint8_t>& png, const Portrait& portrait)
{
    Created created;
    int number = kFirstAccountNumber;
    {
        Statement last(db_, "SELECT MAX(number) FROM accounts");
        if (last.step() != SQLITE_ROW) {
            created.failure = failed("find the next account number");
            return created;
        }
        if (last.integer(0) >= kFirstAccountNumber)
            number = static_cast<int>(last.integer(0)) + 1;
    }
    if (number > kLastAccountNumber) {
        created.error = "Plus aucun numéro de compte libre.";
        return created;
    }
    // An empty folder becomes the account number as text, and an empty day becomes today().
    Profile stored = p;
    if (stored.folder.empty())
        stored.folder = std::to_string(number);
    if (stored.day.empty())
        stored.day = today();
    Statement insert(db_, (std::string("INSERT INTO accounts (number, ") + kProfileColumns +
                           ", status, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0, ?11)")
                              .c_str());
    insert.bind(1, number);
    bindProfile(insert, 2, stored);
    insert.bind(11, today());
    Statement picture(db_, "INSERT INTO pictures (number, png) VALUES (?1, ?2)");
    // The portrait is drawn only when no picture was given and a drawer exists; with neither, no
    // pictures row is written, and picture() later finds none for this account.
    const std::vector<std::uint8_t> drawn = png.empty() && portrait ? portrait(number) : std::vector<std::uint8_t>();
    picture.bind(1, number).bindBlob(2, png.empty() ? drawn : png);
    Statement colour(db_, "INSERT INTO colours (number, colour) VALUES (?1, 0)");
    colour.bind(1, number);
    // The steps run in order, account first, so the picture and colour rows meet their foreign
    // key. A failure returns without undoing anything, leaving that to the caller's Transaction.
    if (insert.step() != SQLITE_DONE || (!(png.empty() && drawn.empty()) && picture.step() != SQLITE_DONE) ||
        colour.step() != SQLITE_DONE) {
        created.failure = failed("store a new account");
        created.error = "Enregistrement impossible pour le moment.";
        return created;
    }
    created.number = number;
    return created;
}

Store::Created SqliteStore::enrolPending(const Profile& p, const std::vector<std::uint8_t>& png)
{
    std::lock_guard guard(lock_);
    Transaction transaction(db_);
    Created created;
    if (transaction.began() != SQLITE_OK) {
        created.failure = failed("begin an enrolment");
        return created;
    }
    created = knownMachineLocked(p.machineId);
    if (created.duplicate || created.failure != StoreFailure::None)
        return created;
    // The count is taken inside the transaction, so two enrolments at once cannot both pass the
    // kMaxPendingEnrolments limit.
    Statement count(db_, "SELECT COUNT(*) FROM pending_enrolments");
    if (count.step() != SQLITE_ROW) {
        created.failure = failed("count the waiting enrolments");
        return created;
    }
    if (count.integer(0) >= static_cast<std::int64_t>(kMaxPendingEnrolments)) {
        created.error = "Trop d'inscriptions attendent leur validation ; réessayez plus tard.";
        return created;
    }
    Statement insert(db_, (std::string("INSERT INTO pending_enrolments (") + kProfileColumns +
                           ", png, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
                              .c_str());
    bindProfile(insert, 1, p);
    // bindBlob stores an empty picture as a zero-length blob, which NOT NULL on png accepts.
    insert.bindBlob(10, png).bind(11, today());
    if (insert.step() != SQLITE_DONE || transaction.commit() != SQLITE_OK) {
        created.failure = failed("store a waiting enrolment");
        created.error = "Enregistrement impossible pour le moment.";
        return created;
    }
    created.pending = true;
    return created;
}

Found<std::vector<PendingEnrolment>> SqliteStore::pendingEnrolments()
{
    std::lock_guard guard(lock_);
    Found<std::vector<PendingEnrolment>> found;
    found.value.emplace();
    // rowid follows insertion here, so the list is oldest first; column 9 is created.
    Statement query(db_, (std::string("SELECT ") + kProfileColumns + ", created FROM pending_enrolments ORDER BY rowid").c_str());
    int rc = SQLITE_ROW;
    while ((rc = query.step()) == SQLITE_ROW)
        found.value->push_back({readProfile(query, 0), query.text(9)});
    // A read that fails partway drops the partial list, so the caller gets either all rows or a
    // failure.
    if (rc != SQLITE_DONE) {
        found.value.reset();
        found.failure = failed("list the waiting enrolments");
    }
    return found;
}

Found<bool> SqliteStore::isPending(const std::string& machineId)
{
    std::lock_guard guard(lock_);
    Statement query(db_, "SELECT 1 FROM pending_enrolments WHERE machine_id = ?1");
    const int rc = query.bind(1, machineId).step();
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return {rc == SQLITE_ROW};
    return {std::nullopt, failed("look up a waiting enrolment")};
}

Store::Created SqliteStore::approve(const std::string& machineId, const Portrait& portrait)
{
    std::lock_guard guard(lock_);
    Created created;
    Transaction transaction(db_);
    if (transaction.began() != SQLITE_OK) {
        created.failure = failed("begin an approval");
        return created;
    }
    // The pending row is read, made an account and deleted in one transaction, so a failure at any
    // step leaves it waiting as before.
    Statement query(db_, (std::string("SELECT ") + kProfileColumns + ", png FROM pending_enrolments WHERE machine_id = ?1").c_str());
    const int rc = query.bind(1, machineId).step();
    if (rc != SQLITE_ROW) {
        if (rc == SQLITE_DONE)
            created.error = "no enrolment waits for machine " + machineId;
        else
            created.failure = failed("read a waiting enrolment");
        return created;
    }
    // Column 9 is the stored png; an empty one lets insertAccount draw a portrait for the new
    // number.
    created = insertAccount(readProfile(query, 0), query.blob(9), portrait);
    if (created.number == 0)
        return created;
    Statement remove(db_, "DELETE FROM pending_enrolments WHERE machine_id = ?1");
    if (remove.bind(1, machineId).step() != SQLITE_DONE || transaction.commit() != SQLITE_OK) {
        created.number = 0;
        created.failure = failed("approve an enrolment");
        created.error = std::string("cannot approve: ") + describeStoreFailure(created.failure);
    }
    return created;
}

Written SqliteStore::refusePending(const std::string& machineId)
{
    std::lock_guard guard(lock_);
    Statement remove(db_, "DELETE FROM pending_enrolments WHERE machine_id = ?1");
    if (remove.bind(1, machineId).step() != SQLITE_DONE)
        return {false, failed("refuse an enrolment")};
    // Deleting an unknown machine succeeds without a failure but reports false, since no row
    // changed.
    return {sqlite3_changes(db_) == 1};
}

Found<Account> SqliteStore::accountWhere(const char* column, const std::string* text, int number)
{
    std::lock_guard guard(lock_);
    // The column name is spliced into the SQL and only the value is bound; the two callers pass
    // literal names.
    const std::string sql = std::string("SELECT number, status, ") + kProfileColumns + " FROM accounts WHERE " + column + " = ?1";
    Statement query(db_, sql.c_str());
    if (text)
        query.bind(1, *text);
    else
        query.bind(1, number);
    const int rc = query.step();
    if (rc == SQLITE_DONE)
        return {};
    if (rc != SQLITE_ROW)
        return {std::nullopt, failed("read an account")};
    // Columns 0 and 1 are number and status; the profile starts at 2.
    Account a;
    a.number = static_cast<int>(query.integer(0));
    a.status = static_cast<int>(query.integer(1));
    a.profile = readProfile(query, 2);
    return {a};
}

Found<Account> SqliteStore::accountByMachine(const std::string& machineId) { return accountWhere("machine_id", &machineId, 0); }

Found<Account> SqliteStore::accountByNumber(int number) { return accountWhere("number", nullptr, number); }

Written SqliteStore::setStatus(int number, int status)
{
    std::lock_guard guard(lock_);
    Statement update(db_, "UPDATE accounts SET status = ?1 WHERE number = ?2");
    if (update.bind(1, status).bind(2, number).step() != SQLITE_DONE)
        return {false, failed("change an account's status")};
    // An unknown account number changes no row and gives false without a failure.
    return {sqlite3_changes(db_) == 1};
}

Found<std::vector<std::uint8_t>> SqliteStore::picture(int number)
{
    std::lock_guard guard(lock_);
    Statement query(db_, "SELECT png FROM pictures WHERE number = ?1");
    const int rc = query.bind(1, number).step();
    if (rc == SQLITE_DONE)
        return {};
    if (rc != SQLITE_ROW)
        return {std::nullopt, failed("read a picture")};
    return {query.blob(0)};
}

Written SqliteStore::setPicture(int number, const std::vector<std::uint8_t>& png)
{
    std::lock_guard guard(lock_);
    // Selecting from accounts inserts nothing for an unknown number, so sqlite3_changes is 0 and
    // the result false; a known number is inserted or, through the upsert, replaced, counting one
    // change either way.
    Statement query(db_, "INSERT INTO pictures (number, png) SELECT number, ?2 FROM accounts WHERE number = ?1 "
                         "ON CONFLICT(number) DO UPDATE SET png = excluded.png");
    if (query.bind(1, number).bindBlob(2, png).step() != SQLITE_DONE)
        return {false, failed("store a picture")};
    return {sqlite3_changes(db_) == 1};
}

Found<std::uint32_t> SqliteStore::colour(int number)
{
    std::lock_guard guard(lock_);
    Statement query(db_, "SELECT colour FROM colours WHERE number = ?1");
    const int rc = query.bind(1, number).step();
    if (rc == SQLITE_DONE)
        return {};
    if (rc != SQLITE_ROW)
        return {std::nullopt, failed("read a colour")};
    // A colour stored through setColour's int cast comes back as the same 32 bits; 0xFFFFFFFF, for
    // example, is kept as -1 and read back as 0xFFFFFFFF.
    return {static_cast<std::uint32_t>(query.integer(0))};
}

Written SqliteStore::setColour(int number, std::uint32_t colourRef)
{
    std::lock_guard guard(lock_);
    Statement query(db_, "INSERT INTO colours (number, colour) SELECT number, ?2 FROM accounts WHERE number = ?1 "
                         "ON CONFLICT(number) DO UPDATE SET colour = excluded.colour");
    if (query.bind(1, number).bind(2, static_cast<int>(colourRef)).step() != SQLITE_DONE)
        return {false, failed("store a colour")};
    return {sqlite3_changes(db_) == 1};
}

Written SqliteStore::setSharedPicture(int channel, const std::vector<std::uint8_t>& data, const std::string& name)
{
    // The digest is computed before taking the lock, so hashing a large picture does not hold up
    // the other callers.
    const std::vector<std::uint8_t> digest = sha256(data);
    std::lock_guard guard(lock_);
    Statement query(db_, "INSERT INTO shared_pictures (channel, data, name, updated, digest) VALUES (?1, ?2, ?3, ?4, ?5) "
                         "ON CONFLICT(channel) DO UPDATE SET data = excluded.data, name = excluded.name, "
                         "updated = excluded.updated, digest = excluded.digest");
    if (query.bind(1, channel).bindBlob(2, data).bind(3, name).bind(4, today()).bindBlob(5, digest).step() != SQLITE_DONE)
        return {false, failed("store a channel's picture")};
    return {true};
}

Found<bool> SqliteStore::isCurrentSharedPicture(int channel, std::span<const std::uint8_t> data)
{
    const std::vector<std::uint8_t> digest = sha256(data);
    std::lock_guard guard(lock_);
    Statement query(db_, "SELECT digest FROM shared_pictures WHERE channel = ?1");
    const int rc = query.bind(1, channel).step();
    if (rc == SQLITE_DONE)
        return {false};
    if (rc != SQLITE_ROW)
        return {std::nullopt, failed("read a channel's picture")};
    // A row written before the digest column existed has NULL there, read as empty, so it never
    // counts as current; the empty check keeps an empty computed digest from matching it.
    return {!digest.empty() && query.blob(0) == digest};
}

FoundSharedPicture SqliteStore::sharedPicture(int channel)
{
    std::lock_guard guard(lock_);
    // Reads only the small digest first; a hit in heldPictures_ for this channel and digest skips
    // reading the picture data.
    Statement current(db_, "SELECT digest FROM shared_pictures WHERE channel = ?1");
    int rc = current.bind(1, channel).step();
    if (rc == SQLITE_DONE)
        return {};
    if (rc != SQLITE_ROW)
        return {nullptr, failed("read a channel's picture")};
    const std::vector<std::uint8_t> digest = current.blob(0);
    if (auto picture = heldPictures_.find(channel, digest))
        return {picture};
    Statement query(db_, "SELECT data, name FROM shared_pictures WHERE channel = ?1");
    rc = query.bind(1, channel).step();
    if (rc == SQLITE_DONE)
        return {};
    if (rc != SQLITE_ROW)
        return {nullptr, failed("read a channel's picture")};
    // A miss reads the data and name once and keeps them under the digest read above, for the next
    // calls to share.
    auto picture = std::make_shared<const SharedPicture>(SharedPicture{query.blob(0), query.text(1)});
    heldPictures_.keep(channel, digest, picture);
    return {picture};
}

Written SqliteStore::recordLogin(std::uint32_t address, int account, std::int64_t atMs, std::int64_t forgetBeforeMs)
{
    // synchronous is a setting of the connection, so lock_ is held across the lowering and the
    // restoring, and no other write on this connection runs while it is NORMAL.
    std::lock_guard guard(lock_);
    // Not worth a flush of its own (the client's next start tells it again): the commit leaves
    // the log in the page cache, and the next durable commit flushes it with its own.
    if (sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK)
        return {false, failed("record a login")};
    Statement upsert(db_, "INSERT INTO logins (address, account, at) VALUES (?1, ?2, ?3) "
                          "ON CONFLICT(address, account) DO UPDATE SET at = MAX(at, excluded.at)");
    int rc = upsert.bind(1, static_cast<std::int64_t>(address)).bind(2, account).bind(3, atMs).step();
    if (rc == SQLITE_DONE && loginsSincePrune_++ % kLoginsPerPrune == 0) {
        // Deletes rows older than forgetBeforeMs, plus every row past the kMaxStoredLogins newest:
        // LIMIT -1 means no limit, so OFFSET skips the newest that many and selects all the rest.
        Statement prune(db_, "DELETE FROM logins WHERE at < ?1 OR rowid IN "
                             "(SELECT rowid FROM logins ORDER BY at DESC LIMIT -1 OFFSET ?2)");
        rc = prune.bind(1, forgetBeforeMs).bind(2, static_cast<std::int64_t>(kMaxStoredLogins)).step();
    }
    const StoreFailure failure = rc == SQLITE_DONE ? StoreFailure::None : failed("record a login");
    // Every other write stays durable: if this fails, nothing may be written any more.
    if (sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK)
        return {false, failed("make the writes durable again")};
    return {failure == StoreFailure::None, failure};
}

Found<std::vector<StoredLogin>> SqliteStore::loginsSince(std::int64_t sinceMs) { return loginsWhere(nullptr, sinceMs); }

Found<std::vector<StoredLogin>> SqliteStore::loginsOf(std::uint32_t address, std::int64_t sinceMs)
{
    return loginsWhere(&address, sinceMs);
}

Found<std::vector<StoredLogin>> SqliteStore::loginsWhere(const std::uint32_t* address, std::int64_t sinceMs)
{
    std::lock_guard guard(lock_);
    Found<std::vector<StoredLogin>> found;
    found.value.emplace();
    // The address is bound as a 64-bit integer, as recordLogin stores it, so values above 2^31
    // stay positive and match; rows come oldest first.
    Statement query(db_, address ? "SELECT address, account, at FROM logins WHERE at >= ?1 AND address = ?2 ORDER BY at"
                                 : "SELECT address, account, at FROM logins WHERE at >= ?1 ORDER BY at");
    query.bind(1, sinceMs);
    if (address)
        query.bind(2, static_cast<std::int64_t>(*address));
    int rc = SQLITE_ROW;
    while ((rc = query.step()) == SQLITE_ROW)
        found.value->push_back(
            {static_cast<std::uint32_t>(query.integer(0)), static_cast<int>(query.integer(1)), query.integer(2)});
    // A read that fails partway drops the partial list, as pendingEnrolments does.
    if (rc != SQLITE_DONE) {
        found.value.reset();
        found.failure = failed("read the logins");
    }
    return found;
}

}  // namespace tamovox::web
