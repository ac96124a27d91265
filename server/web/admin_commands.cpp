/*
 * Runs the web server's admin subcommands on its database. Each one checks its options, opens a
 * store (or a database file) only after they pass, does one operation, and maps the outcome to an
 * exit code: 2 for bad options, 1 for failure, 0 for done, and 3 for enrol's duplicate. Messages
 * go to standard error with the program's prefix. Results such as a new account number or the list
 * of waiting enrolments go to standard output.
 */
#include "admin_commands.h"

#include "enrolment.h"
#include "server_options.h"
#include "store.h"
#include "store_sqlite.h"
#include "store_copy.h"
#include "protocol/log_text.h"
#include "protocol/web_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tamovox::web {

int enrolCommand(const Options& o)
{
    if (!checkKnown(o, {"data", "database", "machine-id", "name", "first-name", "nickname", "city", "phrase", "day", "email", "folder",
                        "picture"}))
        return 2;
    // Only these two are required; the other profile fields may be left empty.
    if (option(o, "machine-id").empty() || option(o, "name").empty()) {
        std::fprintf(stderr, "tamovox-web-server: enrol needs --machine-id and --name\n");
        return 2;
    }
    const auto store = openStore(o, folderUnlessPostgres(o));
    if (!store)
        return 1;
    // The options are the form's field names with dashes.
    const Profile p = profileFromFields([&o](std::string field) {
        std::replace(field.begin(), field.end(), '_', '-');
        return option(o, field.c_str());
    });
    std::string picture;
    if (const std::string file = option(o, "picture"); !file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "tamovox-web-server: cannot read %s\n", file.c_str());
            return 1;
        }
        // The whole file is read as raw bytes. Without --picture the byte range handed to
        // enrolAccount is empty.
        picture.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto created = enrolAccount(*store, p, {reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size()});
    // A store failure is described by its kind, any other failure by its text. A duplicate exits
    // 3, apart from other failures' 1.
    if (created.number == 0 || created.duplicate) {
        std::fprintf(stderr, "tamovox-web-server: %s\n",
                     created.failure != StoreFailure::None ? describeStoreFailure(created.failure) : created.error.c_str());
        return created.duplicate ? 3 : 1;
    }
    std::printf("%d\n", created.number);
    return 0;
}

int approveCommand(const Options& o)
{
    if (!checkKnown(o, {"data", "database", "machine-id", "refuse"}))
        return 2;
    // With --refuse the waiting enrolment is dropped, with --machine-id it is approved and its
    // number printed, and with neither every waiting enrolment is listed.
    const std::string approve = option(o, "machine-id");
    const std::string refuse = option(o, "refuse");
    if (!approve.empty() && !refuse.empty()) {
        std::fprintf(stderr, "tamovox-web-server: approve takes --machine-id or --refuse, not both\n");
        return 2;
    }
    const auto store = openStore(o, folderUnlessPostgres(o));
    if (!store)
        return 1;
    if (!refuse.empty()) {
        const Written refused = store->refusePending(refuse);
        if (refused.done)
            return 0;
        // Not done without a store failure means nothing waits for that machine.
        if (refused.failure == StoreFailure::None)
            std::fprintf(stderr, "tamovox-web-server: no enrolment waits for machine %s\n", refuse.c_str());
        return 1;
    }
    if (!approve.empty()) {
        const auto created = approveEnrolment(*store, approve);
        if (created.number == 0) {
            // An approval that fails with an empty error exits 1 without a message.
            if (!created.error.empty())
                std::fprintf(stderr, "tamovox-web-server: %s\n", created.error.c_str());
            return 1;
        }
        std::printf("%d\n", created.number);
        return 0;
    }
    const auto pendings = store->pendingEnrolments();
    if (!pendings)
        return 1;
    // Prints one line per enrolment: machine id, creation time, and the display name passed
    // through escapeLogText.
    for (const PendingEnrolment& pending : *pendings)
        std::printf("%s  %s  %s\n", pending.profile.machineId.c_str(), pending.created.c_str(),
                    tamovox::escapeLogText(pending.profile.displayName).c_str());
    return 0;
}

int setStatusCommand(const Options& o)
{
    if (!checkKnown(o, {"data", "database", "account", "status"}))
        return 2;
    const auto number = parseBoundedNumber(option(o, "account"), 1, kLastAccountNumber);
    // The status is parsed as 0 to 255 first, then isAccountStatus narrows it to the values the
    // usage line lists.
    const auto status = parseBoundedNumber(option(o, "status"), 0, 255);
    if (!number || !status || !isAccountStatus(*status)) {
        std::fprintf(stderr, "tamovox-web-server: set-status needs --account N and --status 0|220|230|240\n");
        return 2;
    }
    const auto store = openStore(o, folderUnlessPostgres(o));
    if (!store)
        return 1;
    const Written set = store->setStatus(*number, *status);
    // Not done without a store failure means no account has that number.
    if (!set.done && set.failure == StoreFailure::None)
        std::fprintf(stderr, "tamovox-web-server: no account %d\n", *number);
    return set.done ? 0 : 1;
}

namespace {

// Backup and check read the SQLite file of a data folder; a PostgreSQL database is refused, with
// the tools that do the same for it.
bool namesADatabase(const Options& o)
{
    // This runs before checkKnown, so any --database (even with an empty value) gets this
    // explanation rather than an unknown-option error.
    if (!o.count("database"))
        return false;
    std::fprintf(stderr, "tamovox-web-server: backup and check are for the SQLite database of a data folder; a "
                         "PostgreSQL database is saved and checked with its own tools (pg_dump, pg_basebackup, "
                         "pg_amcheck)\n");
    return true;
}

}  // namespace

int backupCommand(const Options& o)
{
    if (namesADatabase(o))
        return 2;
    if (!checkKnown(o, {"data", "to"}))
        return 2;
    const std::string to = option(o, "to");
    if (to.empty()) {
        std::fprintf(stderr, "tamovox-web-server: backup needs --to FILE\n");
        return 2;
    }
    const std::string folder = dataFolder(o, Missing::Leave);
    // An empty folder means dataFolder could not give one; the command exits 1.
    if (folder.empty())
        return 1;
    // A line a second on a terminal or a log, for a copy that takes minutes.
    auto lastReport = std::chrono::steady_clock::now();
    const auto started = lastReport;
    // The callback prints at most once per second and only when total is positive, which keeps the
    // division defined. For example, 3 of 12 pages copied prints 25 %.
    const std::string error = backupDatabase(folder, to, [&](std::int64_t copied, std::int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport >= std::chrono::seconds(1) && total > 0) {
            lastReport = now;
            std::fprintf(stderr, "tamovox-web-server: backup: %lld %%\n", static_cast<long long>(copied * 100 / total));
        }
    });
    if (!error.empty()) {
        std::fprintf(stderr, "tamovox-web-server: backup: %s\n", error.c_str());
        return 1;
    }
    // The time reported covers the whole copy, measured from just before backupDatabase was
    // called.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "tamovox-web-server: backup of %s/%s written to %s in %.1f s\n", folder.c_str(), kDatabaseFile,
                 to.c_str(), seconds);
    return 0;
}

int checkCommand(const Options& o)
{
    if (namesADatabase(o))
        return 2;
    if (!checkKnown(o, {"data", "file"}))
        return 2;
    std::string file = option(o, "file");
    // --file names a database file directly; without it, the database file inside the data folder
    // is checked.
    if (!file.empty() && o.count("data")) {
        std::fprintf(stderr, "tamovox-web-server: check takes --data or --file, not both\n");
        return 2;
    }
    if (file.empty()) {
        const std::string folder = dataFolder(o, Missing::Leave);
        if (folder.empty())
            return 1;
        file = folder + "/" + kDatabaseFile;
    }
    DatabaseCheck result;
    // A returned error means the check could not run. Damage found by the check comes back in
    // result.problems instead.
    if (const std::string error = checkDatabase(file, result); !error.empty()) {
        std::fprintf(stderr, "tamovox-web-server: check: %s\n", error.c_str());
        return 1;
    }
    // Prints "whole" or "DAMAGED", then the row counts, then each problem line escaped for the
    // terminal.
    std::printf("%s: %s\naccounts %lld, pictures %lld, colours %lld, shared pictures %lld, waiting enrolments %lld, logins %lld\n",
                file.c_str(), result.problems.empty() ? "whole" : "DAMAGED", static_cast<long long>(result.accounts),
                static_cast<long long>(result.pictures), static_cast<long long>(result.colours),
                static_cast<long long>(result.sharedPictures), static_cast<long long>(result.pendingEnrolments),
                static_cast<long long>(result.logins));
    for (std::size_t start = 0, end; start < result.problems.size(); start = end + 1) {
        end = result.problems.find('\n', start);
        std::printf("%s\n", tamovox::escapeLogText(result.problems.substr(start, end - start)).c_str());
    }
    // A damaged database also exits 1, after its counts and problems are printed.
    return result.problems.empty() ? 0 : 1;
}

}  // namespace tamovox::web
