/*
 * Copies and checks the SQLite database while servers may be using it. backupDatabase holds one
 * read transaction on the live file, copies its pages with SQLite's online backup into FILE.tmp,
 * makes that a single-file database, flushes it and renames it onto FILE, so FILE is never a
 * partial copy. checkDatabase opens a file read-only, runs SQLite's integrity and foreign key
 * checks and counts each table's rows. Both return an empty string on success, else one line
 * saying what failed.
 */
#include "store_copy.h"

#include "store_sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tamovox::web {

namespace {

constexpr int kPagesPerStep = 1024;
constexpr int kBusyTimeoutMs = 5000;

// A connection closed on every way out.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection()
    {
        if (db)
            sqlite3_close(db);
    }
    // sqlite3_open_v2 leaves db null only when it could not allocate the connection, hence the
    // out-of-memory text.
    std::string error(const std::string& what) const { return what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"); }
};

bool execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Flushes a file or a folder to the disk.
bool flushToDisk(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // "backup.db" gives ".", "/b.db" gives "/", "/srv/t/b.db" gives "/srv/t".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The rows of one text column, or false with the error.
bool rowsOf(sqlite3* db, const char* sql, std::vector<std::string>& rows)
{
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    // rc is reset after each row so the loop tests the next step; only a final SQLITE_DONE counts
    // as success, so a failed prepare or step returns false.
    while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        rc = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

// The table's rows, 0 when the file predates the table; -1 on an error.
std::int64_t countRows(sqlite3* db, const std::string& table)
{
    std::vector<std::string> found;
    // A table missing from an older file counts as 0 rows rather than failing the check.
    if (!rowsOf(db, ("SELECT name FROM sqlite_schema WHERE type = 'table' AND name = '" + table + "'").c_str(), found))
        return -1;
    if (found.empty())
        return 0;
    std::vector<std::string> count;
    if (!rowsOf(db, ("SELECT COUNT(*) FROM " + table).c_str(), count) || count.size() != 1)
        return -1;
    return std::stoll(count[0]);
}

}  // namespace

std::string backupDatabase(const std::string& dataDir, const std::string& file, const BackupProgress& progress)
{
    const std::string sourcePath = dataDir + "/" + kDatabaseFile;
    struct stat st{};
    // Checked first so a missing file reports the system's reason; the open below, without
    // SQLITE_OPEN_CREATE, would not create it either.
    if (::stat(sourcePath.c_str(), &st) != 0)
        return sourcePath + ": " + std::strerror(errno);
    Connection source;
    if (sqlite3_open_v2(sourcePath.c_str(), &source.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return source.error("cannot open " + sourcePath);
    sqlite3_busy_timeout(source.db, kBusyTimeoutMs);
    // One read transaction for the whole copy: every step reads the same snapshot, so the
    // servers' writes meanwhile neither enter the copy nor start it over (they go on, into the
    // write-ahead log).
    if (!execute(source.db, "BEGIN; SELECT COUNT(*) FROM sqlite_schema;"))
        return source.error("cannot read " + sourcePath);

    // A leftover temporary file is removed first so the copy starts from an empty file.
    const std::string temporary = file + ".tmp";
    ::unlink(temporary.c_str());
    Connection copy;
    // Only the file created while the mask is 077 gets no group or other permissions; the old mask
    // returns right after the open.
    const mode_t oldMask = ::umask(077);  // the accounts' machine identifiers are in it
    const int opened = sqlite3_open_v2(temporary.c_str(), &copy.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    ::umask(oldMask);
    if (opened != SQLITE_OK)
        return copy.error("cannot create " + temporary);
    sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", source.db, "main");
    if (!backup)
        return copy.error("cannot start the backup");
    int rc = SQLITE_OK;
    // BUSY and LOCKED are retried after a 20 ms pause; any other code ends the loop and is
    // reported below.
    while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (rc != SQLITE_OK)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rc = sqlite3_backup_step(backup, kPagesPerStep);
        // Pages copied so far and total pages: after three full steps of 10000 pages, 3072 of
        // 10000.
        if (progress)
            progress(sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup), sqlite3_backup_pagecount(backup));
        if (rc == SQLITE_DONE)
            break;
    }
    // Called on every path to release the backup object; its result is checked together with the
    // last step's.
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
        std::string error = copy.error("the backup failed");
        ::unlink(temporary.c_str());
        return error;
    }
    // The read ends only after the copy, so every step saw the same snapshot.
    if (!execute(source.db, "COMMIT"))
        return source.error("cannot end the read of " + sourcePath);
    // A single file: the copy has no log of its own to lose on the way.
    if (!execute(copy.db, "PRAGMA journal_mode=DELETE"))
        return copy.error("cannot finish " + temporary);
    // Closed explicitly so a failed close is reported; db is then cleared so the destructor does
    // not close it again.
    if (sqlite3_close(copy.db) != SQLITE_OK)
        return copy.error("cannot close " + temporary);
    copy.db = nullptr;
    // The file is flushed before the rename and its folder after it, so the new name survives a
    // crash; errno is that of whichever call failed.
    if (!flushToDisk(temporary, O_RDONLY) || ::rename(temporary.c_str(), file.c_str()) != 0 ||
        !flushToDisk(folderOf(file), O_RDONLY | O_DIRECTORY))
        return file + ": " + std::strerror(errno);
    return {};
}

// Problems found go into result.problems, one per line; the returned string is non-empty only when
// a check or a count could not run.
std::string checkDatabase(const std::string& file, DatabaseCheck& result)
{
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0)
        return file + ": " + std::strerror(errno);
    Connection db;
    if (sqlite3_open_v2(file.c_str(), &db.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return db.error("cannot open " + file);
    sqlite3_busy_timeout(db.db, kBusyTimeoutMs);
    std::vector<std::string> integrity;
    std::vector<std::string> orphans;
    if (!rowsOf(db.db, "PRAGMA integrity_check", integrity))
        return db.error("cannot check " + file);
    if (!rowsOf(db.db, "SELECT \"table\" || ' row ' || rowid || ' refers to no ' || parent FROM pragma_foreign_key_check",
                orphans))
        return db.error("cannot check the references of " + file);
    // integrity_check answers a single "ok" for a whole file, so only other lines are problems.
    for (const std::string& line : integrity)
        if (line != "ok")
            result.problems += line + "\n";
    for (const std::string& line : orphans)
        result.problems += line + "\n";
    const std::pair<const char*, std::int64_t*> counts[] = {
        {"accounts", &result.accounts},       {"pictures", &result.pictures},
        {"colours", &result.colours},         {"shared_pictures", &result.sharedPictures},
        {"pending_enrolments", &result.pendingEnrolments}, {"logins", &result.logins},
    };
    for (const auto& [table, count] : counts)
        if ((*count = countRows(db.db, table)) < 0)
            return db.error(std::string("cannot count the ") + table + " of " + file);
    return {};
}

}  // namespace tamovox::web
