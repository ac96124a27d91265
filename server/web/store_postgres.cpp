/*
 * Keeps the web server's accounts, their pictures and background colours, channel pictures,
 * enrolments awaiting approval and recent logins in PostgreSQL through libpq. open connects a
 * fixed pool and brings the schema up to date under an advisory lock; every other public method
 * leases one pooled connection for its whole call (take, then give), sends values through Params
 * and reads binary results through Result. Failures are logged by Lease::failed and turned into a
 * StoreFailure from their SQLSTATE. Changes that must keep account numbers and machines unique
 * across instances run in a Transaction under the accounts' advisory lock and roll back on any
 * early return. Channel pictures already read are kept in heldPictures_, keyed by channel and
 * digest.
 */
#include "store_postgres.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>

namespace tamovox::web {

namespace {

// Each migration takes the schema from the version before it to its own; applied in order, each
// in the transaction that records the new version.
constexpr const char* kMigrations[kPostgresSchemaVersion] = {
    R"sql(
CREATE TABLE accounts (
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
CREATE TABLE pictures (
  number INTEGER PRIMARY KEY REFERENCES accounts(number) ON DELETE CASCADE,
  png BYTEA NOT NULL
);
CREATE TABLE colours (
  number INTEGER PRIMARY KEY REFERENCES accounts(number) ON DELETE CASCADE,
  colour BIGINT NOT NULL
);
CREATE TABLE shared_pictures (
  channel INTEGER PRIMARY KEY,
  data BYTEA NOT NULL,
  name BYTEA NOT NULL,
  updated TEXT NOT NULL,
  digest BYTEA NOT NULL
);
CREATE TABLE pending_enrolments (
  arrival BIGINT GENERATED ALWAYS AS IDENTITY,
  machine_id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  first_name TEXT NOT NULL DEFAULT '',
  nickname TEXT NOT NULL DEFAULT '',
  city TEXT NOT NULL DEFAULT '',
  phrase TEXT NOT NULL DEFAULT '',
  day TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  folder TEXT NOT NULL DEFAULT '',
  png BYTEA NOT NULL,
  created TEXT NOT NULL
);
CREATE TABLE logins (
  address BIGINT NOT NULL,
  account INTEGER NOT NULL,
  at BIGINT NOT NULL,
  PRIMARY KEY (address, account)
);
CREATE INDEX logins_by_time ON logins (at);
)sql",
};

// Advisory lock keys, the same in every instance: the schema's migration, the drawing of numbers.
constexpr const char* kMigrationLock = "7407460001";
// Both keys are taken with pg_advisory_xact_lock, so each lock lasts until its transaction commits
// or rolls back and needs no release of its own.
constexpr const char* kAccountsLock = "7407460002";

// recordLogin adds a prune to its transaction when its counter modulo this is zero, so about one
// login in 256 pays for the delete.
constexpr unsigned kLoginsPerPrune = 256;

// The nine columns in the order Params::profile sends and readProfile reads them; the $ numbers in
// the INSERTs below depend on this order.
constexpr const char* kProfileColumns = "machine_id, display_name, first_name, nickname, city, phrase, day, email, folder";

// One statement's result, freed on every path out; values read as the binary format gives them.
class Result {
public:
    // Takes ownership of the PGresult, which may be null when libpq could not produce one.
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    // The moved-from object holds null, which PQclear ignores, so only the new owner frees the
    // result.
    Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }

    // Only a finished query or command counts as success; an error, a copy state or no result all
    // read as failure.
    bool ok() const
    {
        const ExecStatusType status = PQresultStatus(result_);
        return result_ && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK);
    }
    int rows() const { return PQntuples(result_); }
    std::string command() const { return result_ ? PQcmdStatus(result_) : ""; }
    // PQcmdTuples gives the affected row count as text, or an empty string for commands without
    // one, which atoi reads as 0.
    int changed() const { return std::atoi(PQcmdTuples(result_)); }
    bool null(int row, int column) const { return PQgetisnull(result_, row, column); }
    std::string text(int row, int column) const
    {
        // Uses the reported length rather than a terminator, so the value's bytes are taken
        // exactly as sent.
        return std::string(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
    }
    std::vector<std::uint8_t> bytes(int row, int column) const
    {
        const auto* data = reinterpret_cast<const std::uint8_t*>(PQgetvalue(result_, row, column));
        return std::vector<std::uint8_t>(data, data + PQgetlength(result_, row, column));
    }
    // A smallint, integer or bigint, big-endian as the binary format sends it.
    std::int64_t integer(int row, int column) const
    {
        // Sign-extends by filling with ones when the top bit is set, then shifts each byte in. For
        // example the smallint bytes FF FE give -2, and 00 00 01 00 gives 256. A NULL has length 0
        // and reads as 0.
        const auto* data = reinterpret_cast<const unsigned char*>(PQgetvalue(result_, row, column));
        const int length = PQgetlength(result_, row, column);
        std::uint64_t value = length > 0 && (data[0] & 0x80) ? ~std::uint64_t{0} : 0;
        for (int i = 0; i < length; ++i)
            value = (value << 8) | data[i];
        return static_cast<std::int64_t>(value);
    }
    const char* sqlState() const
    {
        // A lost connection leaves no SQLSTATE, so this returns an empty string and classify
        // answers Broken.
        const char* state = result_ ? PQresultErrorField(result_, PG_DIAG_SQLSTATE) : nullptr;
        return state ? state : "";
    }

private:
    PGresult* result_;
};

// A statement's values: texts, and byte strings sent in the binary format (no escaping).
class Params {
public:
    // Format 0 sends the value as text; no parameter types are given, so the server infers each
    // from where it is used.
    Params& text(std::string value)
    {
        values_.push_back(std::move(value));
        formats_.push_back(0);
        return *this;
    }
    // Integers go as decimal text, which the server converts to the column's integer type.
    Params& integer(std::int64_t value) { return text(std::to_string(value)); }
    Params& bytes(std::span<const std::uint8_t> value)
    {
        // The bytes are copied, so the caller's buffer need not outlive the Params.
        values_.emplace_back(reinterpret_cast<const char*>(value.data()), value.size());
        formats_.push_back(1);
        return *this;
    }
    Params& profile(const Profile& p)
    {
        // Sends the nine profile fields in kProfileColumns order, filling nine consecutive
        // parameters.
        for (const std::string* field : {&p.machineId, &p.displayName, &p.firstName, &p.nickname, &p.city, &p.phrase,
                                         &p.day, &p.email, &p.folder})
            text(*field);
        return *this;
    }
    Result run(PGconn* connection, const std::string& sql) const
    {
        // The pointers refer into values_ and stay valid only while this Params lives, which
        // covers the synchronous PQexecParams call.
        std::vector<const char*> pointers;
        std::vector<int> lengths;
        for (const std::string& value : values_) {
            pointers.push_back(value.data());
            lengths.push_back(static_cast<int>(value.size()));
        }
        // The final 1 asks for every result column in binary format, which is why Result::integer
        // decodes big-endian bytes.
        return Result(PQexecParams(connection, sql.c_str(), static_cast<int>(values_.size()), nullptr, pointers.data(),
                                   lengths.data(), formats_.data(), 1));
    }

private:
    std::vector<std::string> values_;
    std::vector<int> formats_;
};

// A statement without values; PQexecParams accepts only one command per call, so multi-statement
// text goes through PQexec instead.
Result run(PGconn* connection, const std::string& sql) { return Params().run(connection, sql); }

// Reads nine consecutive text columns starting at first: 0 when the profile columns come first, 2
// in accountWhere after number and status.
Profile readProfile(const Result& result, int row, int first)
{
    Profile p;
    std::string* fields[] = {&p.machineId, &p.displayName, &p.firstName, &p.nickname, &p.city,
                             &p.phrase,    &p.day,         &p.email,     &p.folder};
    for (int i = 0; i < 9; ++i)
        *fields[i] = result.text(row, first + i);
    return p;
}

// The kind of a failure, from its SQLSTATE; a connection lost has none.
StoreFailure classify(const Result& result)
{
    // Inside a failed transaction every later statement fails with its own state, so callers
    // classify the first failed result.
    const std::string state = result.sqlState();
    if (state == "53100")  // disk_full
        return StoreFailure::Full;
    if (state == "25006")  // read_only_sql_transaction: a standby, or default_transaction_read_only
        return StoreFailure::ReadOnly;
    if (state == "53300" || state == "55P03" || state == "40001" || state == "40P01" || state == "57014")
        return StoreFailure::Busy;  // too many connections, lock not available, conflicts, a statement timeout
    return StoreFailure::Broken;
}

// BEGIN on construction; rolled back on the way out unless committed.
class Transaction {
public:
    // begun_ is initialised after connection_ by declaration order, so BEGIN is sent on a
    // connection already stored.
    explicit Transaction(PGconn* connection) : connection_(connection), begun_(run(connection, "BEGIN")) {}
    ~Transaction()
    {
        // Rolls back only when BEGIN worked, COMMIT did not hold, and the server still reports an
        // open transaction; a COMMIT that answered ROLLBACK leaves the connection idle and needs
        // nothing.
        if (begun_.ok() && !committed_ && PQtransactionStatus(connection_) != PQTRANS_IDLE)
            PQclear(PQexec(connection_, "ROLLBACK"));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    const Result& began() const { return begun_; }
    // The COMMIT's result; committed() says whether it held (a COMMIT of a failed transaction
    // answers ROLLBACK without an error).
    Result commit()
    {
        Result result = run(connection_, "COMMIT");
        committed_ = result.ok() && result.command() == "COMMIT";
        return result;
    }
    bool committed() const { return committed_; }

private:
    PGconn* connection_;
    Result begun_;
    bool committed_ = false;
};

}  // namespace

// A connection of the pool for one call, with what failed on it logged and classified.
class PostgresStore::Lease {
public:
    // take may block until a pooled connection is idle; the destructor returns it, so a Lease
    // lives exactly as long as its call.
    explicit Lease(PostgresStore& store) : store_(store), connection_(store.take()) {}
    ~Lease() { store_.give(connection_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PGconn* get() const { return connection_; }
    operator PGconn*() const { return connection_; }
    // Logs why a statement failed, with what it was for; the failure's kind.
    StoreFailure failed(const char* what, const Result& result) const
    {
        if (store_.log_) {
            // The text is the connection's last error, not the result's; trailing newlines and
            // spaces are trimmed so the log line ends cleanly.
            std::string message = PQerrorMessage(connection_);
            while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
                message.pop_back();
            store_.log_(std::string("store: cannot ") + what + ": " + (message.empty() ? "no answer" : message));
        }
        return classify(result);
    }
    // Begins `transaction` under the lock that keeps account numbers and machines unique across
    // instances: None, or the failure, logged with what the change was.
    StoreFailure beginUnderAccountsLock(const Transaction& transaction, const char* what) const
    {
        if (!transaction.began().ok())
            return failed(what, transaction.began());
        // Holding this lock until commit serialises the duplicate checks and the MAX(number)+1
        // draw of every instance, so two enrolments cannot take one number or one machine.
        const Result locked = run(connection_, std::string("SELECT pg_advisory_xact_lock(") + kAccountsLock + ")");
        return locked.ok() ? StoreFailure::None : failed(what, locked);
    }

private:
    PostgresStore& store_;
    PGconn* connection_;
};

PostgresStore::~PostgresStore()
{
    // Frees every connection created, including one that failed to connect in open.
    for (PGconn* connection : all_)
        PQfinish(connection);
}

std::string PostgresStore::open(const std::string& uri, unsigned connections, StoreLog log)
{
    log_ = std::move(log);
    // At least one connection is opened even when 0 is asked for.
    for (unsigned i = 0; i < std::max(connections, 1U); ++i) {
        PGconn* connection = PQconnectdb(uri.c_str());
        // Recorded in all_ before its status is checked, so the destructor finishes it even when
        // open returns an error for it.
        all_.push_back(connection);
        if (PQstatus(connection) != CONNECTION_OK) {
            // PQconnectdb returns null only when libpq cannot allocate the connection.
            std::string message = connection ? PQerrorMessage(connection) : "out of memory";
            while (!message.empty() && message.back() == '\n')
                message.pop_back();
            return "cannot connect to the database: " + message;
        }
        // The server's notices ("already exists, skipping") are no news.
        PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
        // Only connections that connected are offered to take.
        idle_.push_back(connection);
    }
    // One instance at a time: the others wait on the lock, then find the schema current.
    PGconn* connection = all_.front();
    Transaction transaction(connection);
    if (!transaction.began().ok())
        return std::string("cannot begin the schema's migration: ") + PQerrorMessage(connection);
    // A second instance blocks at this lock until the first commits, then reads the version the
    // first wrote and finds nothing left to migrate.
    Result locked = run(connection, std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")");
    Result made = run(connection, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    Result current = run(connection, "SELECT version FROM schema_version");
    if (!locked.ok() || !made.ok() || !current.ok())
        return std::string("cannot read the schema's version: ") + PQerrorMessage(connection);
    // No row means a schema just created here, taken as version 0.
    int version = current.rows() > 0 ? static_cast<int>(current.integer(0, 0)) : 0;
    if (version > kPostgresSchemaVersion)
        return "the database's schema is version " + std::to_string(version) + ", later than this server's (" +
               std::to_string(kPostgresSchemaVersion) + "): use a newer tamovox-web-server";
    // The row is inserted once; each migration then updates it.
    if (current.rows() == 0 && !run(connection, "INSERT INTO schema_version (version) VALUES (0)").ok())
        return std::string("cannot record the schema's version: ") + PQerrorMessage(connection);
    // From a stored version 0 this runs kMigrations[0] and records 1; any failing step returns,
    // and the Transaction's destructor rolls back every migration made in this call.
    for (; version < kPostgresSchemaVersion; ++version) {
        // The simple protocol: a migration is several statements.
        if (!Result(PQexec(connection, kMigrations[version])).ok() ||
            !Params().integer(version + 1).run(connection, "UPDATE schema_version SET version = $1").ok())
            return "cannot migrate the schema to version " + std::to_string(version + 1) + ": " + PQerrorMessage(connection);
    }
    if (transaction.commit(); !transaction.committed())
        return std::string("cannot commit the schema's migration: ") + PQerrorMessage(connection);
    return "";
}

PGconn* PostgresStore::take()
{
    std::unique_lock guard(poolLock_);
    // Waits without the lock held until give pushes a connection and notifies.
    freed_.wait(guard, [this] { return !idle_.empty(); });
    PGconn* connection = idle_.back();
    idle_.pop_back();
    // A connection lost (a restart of the server, a failover) is made again, to the same
    // addresses: the request fails only when no server answers. Once one is found lost, the
    // others idle since are made again too, before their next request fails the same way.
    unsigned& epoch = epochs_[connection];
    // Each connection remembers the lostEpoch_ at its last take; give raises lostEpoch_ when a
    // lost connection comes back. For example with A and B taken at epoch 0, A returning lost sets
    // lostEpoch_ to 1 and stamps A with 1; A's next take resets it because its status is bad, B's
    // because its epoch is still 0.
    const bool stale = epoch != lostEpoch_;
    epoch = lostEpoch_;
    guard.unlock();
    // The reset runs after the pool lock is released, so other callers can take connections while
    // it reconnects.
    if (stale || PQstatus(connection) != CONNECTION_OK)
        PQreset(connection);
    return connection;
}

void PostgresStore::give(PGconn* connection)
{
    // A transaction left open, such as recordLogin's after a failed statement, is rolled back so
    // the next lease starts outside any transaction.
    if (PQstatus(connection) == CONNECTION_OK && PQtransactionStatus(connection) != PQTRANS_IDLE)
        PQclear(PQexec(connection, "ROLLBACK"));
    {
        std::lock_guard guard(poolLock_);
        if (PQstatus(connection) != CONNECTION_OK)
            epochs_[connection] = ++lostEpoch_;
        idle_.push_back(connection);
    }
    // One connection came back, so one waiter is woken.
    freed_.notify_one();
}

Store::Created PostgresStore::knownMachine(const std::string& machineId)
{
    Lease connection(*this);
    return knownMachineIn(connection, machineId);
}

// Takes a bare connection so enrol and enrolPending can run it inside their locked transaction. A
// known account gives duplicate with its number; a waiting enrolment gives duplicate alone. Inside
// a transaction a failed first query makes the second fail too, which is why the first failure is
// the one classified.
Store::Created PostgresStore::knownMachineIn(PGconn* connection, const std::string& machineId)
{
    Created created;
    Result existing = Params().text(machineId).run(connection, "SELECT number FROM accounts WHERE machine_id = $1");
    Result pending = Params().text(machineId).run(connection, "SELECT 1 FROM pending_enrolments WHERE machine_id = $1");
    if (!existing.ok() || !pending.ok()) {
        created.failure = classify(existing.ok() ? pending : existing);
        if (log_)
            log_(std::string("store: cannot look up a machine: ") + PQerrorMessage(connection));
        return created;
    }
    if (existing.rows() > 0) {
        created.duplicate = true;
        created.number = static_cast<int>(existing.integer(0, 0));
        created.error = "Ce PC est déjà inscrit (compte " + std::to_string(created.number) + ").";
    } else if (pending.rows() > 0) {
        created.duplicate = true;
        created.error = "Ce PC attend déjà la validation de son inscription.";
    }
    return created;
}

// Inside a transaction holding the accounts' lock: the next number, the account, its picture and
// a black background.
Store::Created PostgresStore::insertAccount(PGconn* connection, const Profile& p, const std::vector<std::uint8_t>& png,
                                            const Portrait& portrait)
{
    Created created;
    // MAX over an empty table still returns one row, holding NULL.
    Result last = run(connection, "SELECT MAX(number) FROM accounts");
    if (!last.ok()) {
        created.failure = classify(last);
        return created;
    }
    int number = kFirstAccountNumber;
    // Numbers continue from the highest in use; an empty table, or one whose highest is below
    // kFirstAccountNumber, starts at kFirstAccountNumber. Numbers freed below the highest are not
    // reused.
    if (!last.null(0, 0) && last.integer(0, 0) >= kFirstAccountNumber)
        number = static_cast<int>(last.integer(0, 0)) + 1;
    if (number > kLastAccountNumber) {
        created.error = "Plus aucun numéro de compte libre.";
        return created;
    }
    Profile stored = p;
    // An account without a folder gets one named after its number, e.g. "1043".
    if (stored.folder.empty())
        stored.folder = std::to_string(number);
    if (stored.day.empty())
        stored.day = today();
    // $1 is the number, $2 to $10 the profile, $11 the creation day; status starts at 0.
    Result account = Params().integer(number).profile(stored).text(today()).run(
        connection, std::string("INSERT INTO accounts (number, ") + kProfileColumns +
                        ", status, created) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, 0, $11)");
    if (!account.ok()) {
        created.failure = classify(account);
        created.error = "Enregistrement impossible pour le moment.";
        return created;
    }
    // A portrait is drawn only when no picture was given and a drawer was passed; if it draws
    // nothing, no picture row is written.
    const std::vector<std::uint8_t> drawn = png.empty() && portrait ? portrait(number) : std::vector<std::uint8_t>();
    if (!(png.empty() && drawn.empty())) {
        Result picture = Params().integer(number).bytes(png.empty() ? drawn : png).run(
            connection, "INSERT INTO pictures (number, png) VALUES ($1, $2)");
        if (!picture.ok()) {
            created.failure = classify(picture);
            created.error = "Enregistrement impossible pour le moment.";
            return created;
        }
    }
    Result colour = Params().integer(number).run(connection, "INSERT INTO colours (number, colour) VALUES ($1, 0)");
    if (!colour.ok()) {
        created.failure = classify(colour);
        created.error = "Enregistrement impossible pour le moment.";
        return created;
    }
    created.number = number;
    return created;
}

// Lock, duplicate check, insert and commit in that order; the check must run under the lock, or
// two instances could both find the machine new. Each early return leaves the Transaction to roll
// back.
Store::Created PostgresStore::enrol(const Profile& p, const std::vector<std::uint8_t>& png, const Portrait& portrait)
{
    Lease connection(*this);
    Created created;
    Transaction transaction(connection);
    created.failure = connection.beginUnderAccountsLock(transaction, "begin an enrolment");
    if (created.failure != StoreFailure::None)
        return created;
    created = knownMachineIn(connection, p.machineId);
    if (created.duplicate || created.failure != StoreFailure::None)
        return created;
    created = insertAccount(connection, p, png, portrait);
    // A number of 0 means insertAccount did not create the account; only a store failure is
    // logged, not a refusal such as running out of numbers.
    if (created.number == 0) {
        if (created.failure != StoreFailure::None && log_)
            log_(std::string("store: cannot store a new account: ") + PQerrorMessage(connection));
        return created;
    }
    if (Result committed = transaction.commit(); !transaction.committed()) {
        // The commit did not hold, so the number is withdrawn and the caller does not report an
        // account that was never stored.
        created.number = 0;
        created.failure = connection.failed("commit an enrolment", committed);
    }
    return created;
}

// Runs under the same lock as enrol, so a machine cannot be both enrolled and waiting, and two
// requests cannot both pass the count when one place is left.
Store::Created PostgresStore::enrolPending(const Profile& p, const std::vector<std::uint8_t>& png)
{
    Lease connection(*this);
    Created created;
    Transaction transaction(connection);
    created.failure = connection.beginUnderAccountsLock(transaction, "begin an enrolment");
    if (created.failure != StoreFailure::None)
        return created;
    created = knownMachineIn(connection, p.machineId);
    if (created.duplicate || created.failure != StoreFailure::None)
        return created;
    Result count = run(connection, "SELECT COUNT(*) FROM pending_enrolments");
    if (!count.ok()) {
        created.failure = connection.failed("count the waiting enrolments", count);
        return created;
    }
    if (count.integer(0, 0) >= static_cast<std::int64_t>(kMaxPendingEnrolments)) {
        created.error = "Trop d'inscriptions attendent leur validation ; réessayez plus tard.";
        return created;
    }
    // $1 to $9 the profile, $10 the picture sent as raw bytes, $11 the creation day.
    Result insert = Params().profile(p).bytes(png).text(today()).run(
        connection, std::string("INSERT INTO pending_enrolments (") + kProfileColumns +
                        ", png, created) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)");
    // The SELECT 1 only fills committed when the insert failed; the failure reported then is the
    // insert's own.
    Result committed = insert.ok() ? transaction.commit() : run(connection, "SELECT 1");
    if (!insert.ok() || !transaction.committed()) {
        created.failure = connection.failed("store a waiting enrolment", insert.ok() ? committed : insert);
        created.error = "Enregistrement impossible pour le moment.";
        return created;
    }
    created.pending = true;
    return created;
}

Found<std::vector<PendingEnrolment>> PostgresStore::pendingEnrolments()
{
    Lease connection(*this);
    // Ordered by the identity column, so enrolments come back in the order they arrived; column 9
    // is the creation day.
    Result query = run(connection, std::string("SELECT ") + kProfileColumns + ", created FROM pending_enrolments ORDER BY arrival");
    if (!query.ok())
        return {std::nullopt, connection.failed("list the waiting enrolments", query)};
    std::vector<PendingEnrolment> pending;
    for (int row = 0; row < query.rows(); ++row)
        pending.push_back({readProfile(query, row, 0), query.text(row, 9)});
    return {std::move(pending)};
}

Found<bool> PostgresStore::isPending(const std::string& machineId)
{
    Lease connection(*this);
    Result query = Params().text(machineId).run(connection, "SELECT 1 FROM pending_enrolments WHERE machine_id = $1");
    if (!query.ok())
        return {std::nullopt, connection.failed("look up a waiting enrolment", query)};
    return {query.rows() > 0};
}

// Draws the number under the accounts' lock and removes the waiting row in the same transaction,
// so the account and the removal are both committed or neither is.
Store::Created PostgresStore::approve(const std::string& machineId, const Portrait& portrait)
{
    Lease connection(*this);
    Created created;
    Transaction transaction(connection);
    created.failure = connection.beginUnderAccountsLock(transaction, "begin an approval");
    if (created.failure != StoreFailure::None)
        return created;
    Result query = Params().text(machineId).run(
        connection, std::string("SELECT ") + kProfileColumns + ", png FROM pending_enrolments WHERE machine_id = $1");
    if (!query.ok()) {
        created.failure = connection.failed("read a waiting enrolment", query);
        return created;
    }
    if (query.rows() == 0) {
        created.error = "no enrolment waits for machine " + machineId;
        return created;
    }
    // Column 9 is the stored picture; when it is empty the portrait drawer may supply one.
    created = insertAccount(connection, readProfile(query, 0, 0), query.bytes(0, 9), portrait);
    if (created.number == 0)
        return created;
    Result removed = Params().text(machineId).run(connection, "DELETE FROM pending_enrolments WHERE machine_id = $1");
    Result committed = removed.ok() ? transaction.commit() : run(connection, "SELECT 1");
    if (!removed.ok() || !transaction.committed()) {
        created.number = 0;
        created.failure = connection.failed("approve an enrolment", removed.ok() ? committed : removed);
        created.error = std::string("cannot approve: ") + describeStoreFailure(created.failure);
    }
    return created;
}

Written PostgresStore::refusePending(const std::string& machineId)
{
    Lease connection(*this);
    Result removed = Params().text(machineId).run(connection, "DELETE FROM pending_enrolments WHERE machine_id = $1");
    if (!removed.ok())
        return {false, connection.failed("refuse an enrolment", removed)};
    // machine_id is the key, so at most one row goes: true when one was removed, false with no
    // failure when none waited.
    return {removed.changed() == 1};
}

// column is pasted into the SQL text, so callers pass only the fixed names below. The value goes
// as text and the server converts it to the column's type; the first row holds number, status,
// then the profile from column 2.
Found<Account> PostgresStore::accountWhere(const char* column, const std::string& value)
{
    Lease connection(*this);
    Result query = Params().text(value).run(
        connection, std::string("SELECT number, status, ") + kProfileColumns + " FROM accounts WHERE " + column + " = $1");
    if (!query.ok())
        return {std::nullopt, connection.failed("read an account", query)};
    if (query.rows() == 0)
        return {};
    Account a;
    a.number = static_cast<int>(query.integer(0, 0));
    a.status = static_cast<int>(query.integer(0, 1));
    a.profile = readProfile(query, 0, 2);
    return {a};
}

Found<Account> PostgresStore::accountByMachine(const std::string& machineId) { return accountWhere("machine_id", machineId); }

Found<Account> PostgresStore::accountByNumber(int number) { return accountWhere("number", std::to_string(number)); }

Written PostgresStore::setStatus(int number, int status)
{
    Lease connection(*this);
    Result update = Params().integer(status).integer(number).run(connection, "UPDATE accounts SET status = $1 WHERE number = $2");
    if (!update.ok())
        return {false, connection.failed("change an account's status", update)};
    // True only when an account with that number exists.
    return {update.changed() == 1};
}

Found<std::vector<std::uint8_t>> PostgresStore::picture(int number)
{
    Lease connection(*this);
    Result query = Params().integer(number).run(connection, "SELECT png FROM pictures WHERE number = $1");
    if (!query.ok())
        return {std::nullopt, connection.failed("read a picture", query)};
    if (query.rows() == 0)
        return {};
    return {query.bytes(0, 0)};
}

Written PostgresStore::setPicture(int number, const std::vector<std::uint8_t>& png)
{
    Lease connection(*this);
    // Selecting from accounts writes nothing for an unknown number, so changed() is 0 and the call
    // answers false; a known one is inserted or replaced in place.
    Result query = Params().integer(number).bytes(png).run(
        connection, "INSERT INTO pictures (number, png) SELECT number, $2 FROM accounts WHERE number = $1 "
                    "ON CONFLICT (number) DO UPDATE SET png = excluded.png");
    if (!query.ok())
        return {false, connection.failed("store a picture", query)};
    return {query.changed() == 1};
}

Found<std::uint32_t> PostgresStore::colour(int number)
{
    Lease connection(*this);
    Result query = Params().integer(number).run(connection, "SELECT colour FROM colours WHERE number = $1");
    if (!query.ok())
        return {std::nullopt, connection.failed("read a colour", query)};
    if (query.rows() == 0)
        return {};
    // The colour is stored as BIGINT and read back through the 32-bit value it was written from.
    return {static_cast<std::uint32_t>(query.integer(0, 0))};
}

Written PostgresStore::setColour(int number, std::uint32_t colourRef)
{
    Lease connection(*this);
    Result query = Params().integer(number).integer(colourRef).run(
        connection, "INSERT INTO colours (number, colour) SELECT number, $2 FROM accounts WHERE number = $1 "
                    "ON CONFLICT (number) DO UPDATE SET colour = excluded.colour");
    if (!query.ok())
        return {false, connection.failed("store a colour", query)};
    return {query.changed() == 1};
}

Written PostgresStore::setSharedPicture(int channel, const std::vector<std::uint8_t>& data, const std::string& name)
{
    // Hashed before the lease, so computing the digest does not hold a pooled connection.
    const std::vector<std::uint8_t> digest = sha256(data);
    Lease connection(*this);
    Result query = Params()
                       .integer(channel)
                       .bytes(data)
                       .bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()})
                       .text(today())
                       .bytes(digest)
                       .run(connection, "INSERT INTO shared_pictures (channel, data, name, updated, digest) "
                                        "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (channel) DO UPDATE SET "
                                        "data = excluded.data, name = excluded.name, updated = excluded.updated, "
                                        "digest = excluded.digest");
    if (!query.ok())
        return {false, connection.failed("store a channel's picture", query)};
    return {true};
}

Found<bool> PostgresStore::isCurrentSharedPicture(int channel, std::span<const std::uint8_t> data)
{
    const std::vector<std::uint8_t> digest = sha256(data);
    Lease connection(*this);
    Result query = Params().integer(channel).run(connection, "SELECT digest FROM shared_pictures WHERE channel = $1");
    if (!query.ok())
        return {std::nullopt, connection.failed("read a channel's picture", query)};
    // An absent channel or an empty digest answers false, so only a stored picture with the same
    // digest counts as current.
    return {query.rows() > 0 && !digest.empty() && query.bytes(0, 0) == digest};
}

FoundSharedPicture PostgresStore::sharedPicture(int channel)
{
    Lease connection(*this);
    // Reads the small digest first, so a picture already held is answered without fetching its
    // data.
    Result current = Params().integer(channel).run(connection, "SELECT digest FROM shared_pictures WHERE channel = $1");
    if (!current.ok())
        return {nullptr, connection.failed("read a channel's picture", current)};
    if (current.rows() == 0)
        return {};
    const std::vector<std::uint8_t> digest = current.bytes(0, 0);
    {
        // heldLock_ guards heldPictures_ only; no query runs while it is held.
        std::lock_guard guard(heldLock_);
        if (auto picture = heldPictures_.find(channel, digest))
            return {picture};
    }
    // The row may change or vanish after the digest was read, so the data and its own digest are
    // read together and the copy is kept under that digest.
    Result query = Params().integer(channel).run(connection, "SELECT data, name, digest FROM shared_pictures WHERE channel = $1");
    if (!query.ok())
        return {nullptr, connection.failed("read a channel's picture", query)};
    if (query.rows() == 0)
        return {};
    auto picture = std::make_shared<const SharedPicture>(SharedPicture{query.bytes(0, 0), query.text(0, 1)});
    std::lock_guard guard(heldLock_);
    heldPictures_.keep(channel, query.bytes(0, 2), picture);
    return {picture};
}

Written PostgresStore::recordLogin(std::uint32_t address, int account, std::int64_t atMs, std::int64_t forgetBeforeMs)
{
    // Not worth a flush of its own (the client's next start tells it again): committed without
    // waiting for the log to reach the disk; every other write waits. One round trip for the
    // whole transaction: every value is a number formatted here.
    std::string sql = "BEGIN; SET LOCAL synchronous_commit TO off; INSERT INTO logins (address, account, at) VALUES (" +
                      std::to_string(address) + ", " + std::to_string(account) + ", " + std::to_string(atMs) +
                      ") ON CONFLICT (address, account) DO UPDATE SET at = GREATEST(logins.at, excluded.at);";
    // The prune forgets logins before forgetBeforeMs and every row beyond the kMaxStoredLogins
    // most recent by time, within the same transaction as the insert.
    if (loginsSincePrune_++ % kLoginsPerPrune == 0)
        sql += " DELETE FROM logins WHERE at < " + std::to_string(forgetBeforeMs) +
               " OR (address, account) IN (SELECT address, account FROM logins ORDER BY at DESC OFFSET " +
               std::to_string(kMaxStoredLogins) + ");";
    sql += " COMMIT";
    Lease connection(*this);
    // The simple protocol stops at the first error and answers with it; the last result else.
    Result result(PQexec(connection, sql.c_str()));
    // On an error part-way the transaction stays open; give rolls it back when the lease ends.
    if (!result.ok() || result.command() != "COMMIT")
        return {false, connection.failed("record a login", result)};
    return {true};
}

Found<std::vector<StoredLogin>> PostgresStore::loginsSince(std::int64_t sinceMs)
{
    Lease connection(*this);
    // The bound is inclusive; rows come oldest first.
    Result query = Params().integer(sinceMs).run(connection, "SELECT address, account, at FROM logins WHERE at >= $1 ORDER BY at");
    if (!query.ok())
        return {std::nullopt, connection.failed("read the logins", query)};
    std::vector<StoredLogin> logins;
    for (int row = 0; row < query.rows(); ++row)
        logins.push_back({static_cast<std::uint32_t>(query.integer(row, 0)), static_cast<int>(query.integer(row, 1)),
                          query.integer(row, 2)});
    return {std::move(logins)};
}

Found<std::vector<StoredLogin>> PostgresStore::loginsOf(std::uint32_t address, std::int64_t sinceMs)
{
    Lease connection(*this);
    Result query = Params().integer(sinceMs).integer(address).run(
        connection, "SELECT address, account, at FROM logins WHERE at >= $1 AND address = $2 ORDER BY at");
    if (!query.ok())
        return {std::nullopt, connection.failed("read the logins", query)};
    std::vector<StoredLogin> logins;
    for (int row = 0; row < query.rows(); ++row)
        logins.push_back({address, static_cast<int>(query.integer(row, 1)), query.integer(row, 2)});
    return {std::move(logins)};
}

}  // namespace tamovox::web
