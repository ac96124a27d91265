#include "store.h"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tamovox::web {

namespace {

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
)sql";

// Columns added since the first schema, for data folders made before them.
constexpr const char* kSharedPictureDigest = "ALTER TABLE shared_pictures ADD COLUMN digest BLOB";

constexpr const char* kProfileColumns = "machine_id, display_name, first_name, nickname, city, phrase, day, email, folder";

// One prepared statement, finalised on every path out.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return ok_; }
    Statement& bind(int i, int value)
    {
        ok_ = ok_ && sqlite3_bind_int64(stmt_, i, value) == SQLITE_OK;
        return *this;
    }
    Statement& bind(int i, const std::string& value)
    {
        ok_ = ok_ && sqlite3_bind_text(stmt_, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    Statement& bindBlob(int i, const std::vector<std::uint8_t>& value)
    {
        // An empty blob is a blob, not NULL.
        ok_ = ok_ && (value.empty() ? sqlite3_bind_zeroblob(stmt_, i, 0)
                                    : sqlite3_bind_blob(stmt_, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT)) ==
                         SQLITE_OK;
        return *this;
    }
    int step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    std::string text(int column)
    {
        const unsigned char* t = sqlite3_column_text(stmt_, column);
        return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, column)) : std::string();
    }
    std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
    std::vector<std::uint8_t> blob(int column)
    {
        const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
        return b ? std::vector<std::uint8_t>(b, b + sqlite3_column_bytes(stmt_, column)) : std::vector<std::uint8_t>();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%d/%m/%Y", &local);
    return text;
}

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return {};
    digest.resize(length);
    return digest;
}

bool hasColumn(sqlite3* db, const char* table, const char* column)
{
    Statement query(db, (std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1").c_str());
    return query.bind(1, std::string(column)).step() == SQLITE_ROW;
}

// The profile columns of kProfileColumns, bound from first on.
void bindProfile(Statement& statement, int first, const Profile& p)
{
    statement.bind(first, p.machineId).bind(first + 1, p.displayName).bind(first + 2, p.firstName);
    statement.bind(first + 3, p.nickname).bind(first + 4, p.city).bind(first + 5, p.phrase);
    statement.bind(first + 6, p.day).bind(first + 7, p.email).bind(first + 8, p.folder);
}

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

Store::~Store()
{
    if (db_)
        sqlite3_close(db_);
}

std::string Store::open(const std::string& dataDir)
{
    const std::string path = dataDir + "/tamovox-web.sqlite";
    // The machine identifiers are the accounts' keys: the files are the owner's alone, whatever
    // mode an earlier version left them with.
    const mode_t oldMask = ::umask(077);
    const int opened =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    ::umask(oldMask);
    if (opened != SQLITE_OK)
        return "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    for (const char* suffix : {"", "-wal", "-shm"})
        if (::chmod((path + suffix).c_str(), 0600) != 0 && errno != ENOENT)
            return "cannot make " + path + suffix + " private: " + std::strerror(errno);
    sqlite3_busy_timeout(db_, 5000);  // the admin commands and other instances may write meanwhile
    char* error = nullptr;
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;") + kSchema;
    int result = sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, &error);
    if (result == SQLITE_OK && !hasColumn(db_, "shared_pictures", "digest"))
        result = sqlite3_exec(db_, kSharedPictureDigest, nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        std::string reason = error ? error : "schema failed";
        sqlite3_free(error);
        return "cannot prepare " + path + ": " + reason;
    }
    return {};
}

Store::Created Store::enrol(const Profile& p, const std::vector<std::uint8_t>& png)
{
    std::lock_guard guard(lock_);
    Created created = knownMachineLocked(p.machineId);
    if (created.duplicate)
        return created;
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    created = insertAccount(p, png);
    sqlite3_exec(db_, created.number > 0 ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return created;
}

Store::Created Store::knownMachine(const std::string& machineId)
{
    std::lock_guard guard(lock_);
    return knownMachineLocked(machineId);
}

Store::Created Store::knownMachineLocked(const std::string& machineId)
{
    Created created;
    Statement existing(db_, "SELECT number FROM accounts WHERE machine_id = ?1");
    if (existing.bind(1, machineId).step() == SQLITE_ROW) {
        created.duplicate = true;
        created.number = static_cast<int>(existing.integer(0));
        created.error = "Ce PC est déjà inscrit (compte " + std::to_string(created.number) + ").";
        return created;
    }
    Statement pending(db_, "SELECT 1 FROM pending_enrolments WHERE machine_id = ?1");
    if (pending.bind(1, machineId).step() == SQLITE_ROW) {
        created.duplicate = true;
        created.error = "Ce PC attend déjà la validation de son inscription.";
    }
    return created;
}

// Inside a transaction: the next number, the account, its picture and a black background.
Store::Created Store::insertAccount(const Profile& p, const std::vector<std::uint8_t>& png)
{
    Created created;
    int number = kFirstAccountNumber;
    {
        Statement last(db_, "SELECT MAX(number) FROM accounts");
        if (last.step() == SQLITE_ROW && last.integer(0) >= kFirstAccountNumber)
            number = static_cast<int>(last.integer(0)) + 1;
    }
    if (number > kLastAccountNumber) {
        created.error = "Plus aucun numéro de compte libre.";
        return created;
    }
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
    picture.bind(1, number).bindBlob(2, png);
    Statement colour(db_, "INSERT INTO colours (number, colour) VALUES (?1, 0)");
    colour.bind(1, number);
    if (insert.step() != SQLITE_DONE || (!png.empty() && picture.step() != SQLITE_DONE) || colour.step() != SQLITE_DONE) {
        created.error = std::string("Enregistrement impossible : ") + sqlite3_errmsg(db_);
        return created;
    }
    created.number = number;
    return created;
}

Store::Created Store::enrolPending(const Profile& p, const std::vector<std::uint8_t>& png)
{
    std::lock_guard guard(lock_);
    Created created = knownMachineLocked(p.machineId);
    if (created.duplicate)
        return created;
    Statement count(db_, "SELECT COUNT(*) FROM pending_enrolments");
    if (count.step() != SQLITE_ROW || count.integer(0) >= static_cast<std::int64_t>(kMaxPendingEnrolments)) {
        created.error = "Trop d'inscriptions attendent leur validation ; réessayez plus tard.";
        return created;
    }
    Statement insert(db_, (std::string("INSERT INTO pending_enrolments (") + kProfileColumns +
                           ", png, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
                              .c_str());
    bindProfile(insert, 1, p);
    insert.bindBlob(10, png).bind(11, today());
    if (insert.step() != SQLITE_DONE)
        created.error = std::string("Enregistrement impossible : ") + sqlite3_errmsg(db_);
    else
        created.pending = true;
    return created;
}

std::vector<PendingEnrolment> Store::pendingEnrolments()
{
    std::lock_guard guard(lock_);
    std::vector<PendingEnrolment> pending;
    Statement query(db_, (std::string("SELECT ") + kProfileColumns + ", created FROM pending_enrolments ORDER BY rowid").c_str());
    while (query.step() == SQLITE_ROW)
        pending.push_back({readProfile(query, 0), query.text(9)});
    return pending;
}

bool Store::isPending(const std::string& machineId)
{
    std::lock_guard guard(lock_);
    Statement query(db_, "SELECT 1 FROM pending_enrolments WHERE machine_id = ?1");
    return query.bind(1, machineId).step() == SQLITE_ROW;
}

Store::Created Store::approve(const std::string& machineId)
{
    std::lock_guard guard(lock_);
    Created created;
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    Statement query(db_, (std::string("SELECT ") + kProfileColumns + ", png FROM pending_enrolments WHERE machine_id = ?1").c_str());
    if (query.bind(1, machineId).step() != SQLITE_ROW) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        created.error = "no enrolment waits for machine " + machineId;
        return created;
    }
    created = insertAccount(readProfile(query, 0), query.blob(9));
    Statement remove(db_, "DELETE FROM pending_enrolments WHERE machine_id = ?1");
    if (created.number > 0 && remove.bind(1, machineId).step() != SQLITE_DONE) {
        created.number = 0;
        created.error = std::string("cannot approve: ") + sqlite3_errmsg(db_);
    }
    sqlite3_exec(db_, created.number > 0 ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return created;
}

bool Store::refusePending(const std::string& machineId)
{
    std::lock_guard guard(lock_);
    Statement remove(db_, "DELETE FROM pending_enrolments WHERE machine_id = ?1");
    return remove.bind(1, machineId).step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

std::optional<Account> Store::accountWhere(const char* column, const std::string* text, int number)
{
    std::lock_guard guard(lock_);
    const std::string sql = std::string("SELECT number, status, ") + kProfileColumns + " FROM accounts WHERE " + column + " = ?1";
    Statement query(db_, sql.c_str());
    if (text)
        query.bind(1, *text);
    else
        query.bind(1, number);
    if (query.step() != SQLITE_ROW)
        return std::nullopt;
    Account a;
    a.number = static_cast<int>(query.integer(0));
    a.status = static_cast<int>(query.integer(1));
    a.profile = readProfile(query, 2);
    return a;
}

std::optional<Account> Store::accountByMachine(const std::string& machineId)
{
    return accountWhere("machine_id", &machineId, 0);
}

std::optional<Account> Store::accountByNumber(int number) { return accountWhere("number", nullptr, number); }

bool Store::setStatus(int number, int status)
{
    std::lock_guard guard(lock_);
    Statement update(db_, "UPDATE accounts SET status = ?1 WHERE number = ?2");
    return update.bind(1, status).bind(2, number).step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

std::optional<std::vector<std::uint8_t>> Store::picture(int number)
{
    std::lock_guard guard(lock_);
    Statement query(db_, "SELECT png FROM pictures WHERE number = ?1");
    if (query.bind(1, number).step() != SQLITE_ROW)
        return std::nullopt;
    return query.blob(0);
}

bool Store::setPicture(int number, const std::vector<std::uint8_t>& png)
{
    std::lock_guard guard(lock_);
    Statement query(db_, "INSERT INTO pictures (number, png) SELECT number, ?2 FROM accounts WHERE number = ?1 "
                         "ON CONFLICT(number) DO UPDATE SET png = excluded.png");
    return query.bind(1, number).bindBlob(2, png).step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

std::optional<std::uint32_t> Store::colour(int number)
{
    std::lock_guard guard(lock_);
    Statement query(db_, "SELECT colour FROM colours WHERE number = ?1");
    if (query.bind(1, number).step() != SQLITE_ROW)
        return std::nullopt;
    return static_cast<std::uint32_t>(query.integer(0));
}

bool Store::setColour(int number, std::uint32_t colourRef)
{
    std::lock_guard guard(lock_);
    Statement query(db_, "INSERT INTO colours (number, colour) SELECT number, ?2 FROM accounts WHERE number = ?1 "
                         "ON CONFLICT(number) DO UPDATE SET colour = excluded.colour");
    return query.bind(1, number).bind(2, static_cast<int>(colourRef)).step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool Store::setSharedPicture(int channel, const std::vector<std::uint8_t>& data, const std::string& name)
{
    const std::vector<std::uint8_t> digest = sha256(data);
    std::lock_guard guard(lock_);
    Statement query(db_, "INSERT INTO shared_pictures (channel, data, name, updated, digest) VALUES (?1, ?2, ?3, ?4, ?5) "
                         "ON CONFLICT(channel) DO UPDATE SET data = excluded.data, name = excluded.name, "
                         "updated = excluded.updated, digest = excluded.digest");
    return query.bind(1, channel).bindBlob(2, data).bind(3, name).bind(4, today()).bindBlob(5, digest).step() == SQLITE_DONE;
}

bool Store::isCurrentSharedPicture(int channel, std::span<const std::uint8_t> data)
{
    const std::vector<std::uint8_t> digest = sha256(data);
    std::lock_guard guard(lock_);
    Statement query(db_, "SELECT digest FROM shared_pictures WHERE channel = ?1");
    return query.bind(1, channel).step() == SQLITE_ROW && !digest.empty() && query.blob(0) == digest;
}

std::shared_ptr<const SharedPicture> Store::sharedPicture(int channel)
{
    std::lock_guard guard(lock_);
    Statement current(db_, "SELECT digest FROM shared_pictures WHERE channel = ?1");
    if (current.bind(1, channel).step() != SQLITE_ROW)
        return nullptr;
    const std::vector<std::uint8_t> digest = current.blob(0);
    HeldPicture& held = heldPictures_[channel];
    if (!digest.empty() && held.digest == digest)
        if (auto picture = held.picture.lock())
            return picture;
    Statement query(db_, "SELECT data, name FROM shared_pictures WHERE channel = ?1");
    if (query.bind(1, channel).step() != SQLITE_ROW)
        return nullptr;
    auto picture = std::make_shared<const SharedPicture>(SharedPicture{query.blob(0), query.text(1)});
    held = {digest, picture};  // a row of an older version has no digest: read each time
    return picture;
}

}  // namespace tamovox::web
