/*
 * Turns the command line into a multimap of "--key value" pairs and reads it back. parseOptions
 * fills the map, checkKnown refuses keys a command does not take, and option, allOptions and
 * numberOption read single, repeated and bounded numeric values. dataFolder resolves --data or the
 * default folder, making it only when asked, and openStore opens PostgreSQL or SQLite from the
 * same options; each failure is printed to stderr with the program's prefix.
 */
#include "server_options.h"

#include "protocol/service_folder.h"
#include "protocol/web_text.h"

#include <cstring>
#include <filesystem>

namespace tamovox::web {

void printUsage(FILE* to)
{
    // Resolved the same way as dataFolder's default, so the usage shows the folder a run without
    // --data would use; when no variable yields one it is empty and printed as "none".
    const std::string folder = tamovox::defaultServiceFolder("XDG_DATA_HOME", ".local/share", "tamovox-web-server");
    // Default-constructed so the printed address and limits are the engine's own defaults rather
    // than copies of them.
    const EngineSettings engine;
    const EngineLimits& limits = engine.limits;
    std::fprintf(
        to,
        "Usage:\n"
        "  tamovox-web-server [--address ADDR] [--port PORT] [--data DIR] [--database URI] [--cert FILE --key FILE]\n"
        "      [--voice-control PATH]... [--enrol open|approve] [--trusted-proxy ADDR] [--admission-hours H]\n"
        "      [--lookups-per-minute N] [--enrolments-per-hour N] [--threads N] [--connections N]\n"
        "      [--connections-per-address N] [--header-seconds S] [--request-seconds S] [--idle-seconds S]\n"
        "      [--body-memory MB] [--body-memory-per-address MB] [--reply-memory MB]\n"
        "      Serves HTTPS (default %s:%d; port 0 picks a free one). Without --cert/--key a\n"
        "      self-signed certificate for localhost is made in DIR (cert.pem, key.pem) on first start;\n"
        "      clients trust it with TAMOVOX_CA_FILE=DIR/cert.pem.\n"
        "      --data: the data folder, made when missing (mode 0700); default $STATE_DIRECTORY, else\n"
        "      $XDG_DATA_HOME/tamovox-web-server, else ~/.local/share/tamovox-web-server;\n"
        "      now %s.\n"
        "      --database: a PostgreSQL database (postgresql://[user@]host[,host2][:port]/name?...), which\n"
        "      several instances on several hosts share; without it the data is in SQLite in the data folder.\n"
        "      The schema is made or brought up to date at start. The password belongs in ~/.pgpass or\n"
        "      PGPASSFILE, not on the command line.\n"
        "      --voice-control: a voice server's login socket (its --login-socket, which takes nothing but\n"
        "      logins), told of each login (address, account), and of every login of the admission period\n"
        "      each time it is reached again; once per voice server, each told apart.\n"
        "      --enrol: open makes the home page's accounts at once; approve keeps them for the approve\n"
        "      command (default %s). --trusted-proxy: a reverse proxy whose requests carry the client's\n"
        "      address in X-Real-IP (the per-address connection limit is then the proxy's to enforce).\n"
        "      --admission-hours (%u): how long a login lets its address change its colour and share pictures.\n"
        "      Per address: --lookups-per-minute (%u), --enrolments-per-hour (%u), --connections-per-address\n"
        "      (%u); in all: --connections (%u) over --threads (%u). A connection has --header-seconds (%u)\n"
        "      for its handshake and headers, --request-seconds (%u) for a body and its reply, and is closed\n"
        "      after --idle-seconds (%u) without traffic. Request bodies being read hold at most --body-memory\n"
        "      (%u) MB, at most --body-memory-per-address (%u) MB from one address; replies being sent hold at\n"
        "      most --reply-memory (%u) MB, a stored picture sent to many counted once.\n"
        "  tamovox-web-server enrol [--data DIR | --database URI] --machine-id ID --name NAME [--first-name TEXT]\n"
        "      [--nickname TEXT] [--city TEXT] [--phrase TEXT] [--day TEXT] [--email TEXT]\n"
        "      [--folder TEXT] [--picture FILE]\n"
        "      Creates an account for a 16-digit machine identifier and prints its number.\n"
        "  tamovox-web-server approve [--data DIR | --database URI] [--machine-id ID | --refuse ID]\n"
        "      Lists the enrolments waiting for approval, approves one (prints its account number) or\n"
        "      refuses one.\n"
        "  tamovox-web-server set-status [--data DIR | --database URI] --account N --status 0|220|230|240\n"
        "      Sets what the account's next login answers (0 normal, 220 update, 230 and 240 refused).\n"
        "  tamovox-web-server backup [--data DIR] --to FILE\n"
        "      Copies the database to FILE while the server runs: everything stored before the backup\n"
        "      began, in one file.\n"
        "  tamovox-web-server check [--data DIR | --file FILE]\n"
        "      Checks the database of a data folder, or a backup, and counts its accounts and pictures;\n"
        "      exit code 0 when it is whole.\n"
        "  tamovox-web-server --help | --version\n",
        engine.address.c_str(), tamovox::kDefaultWebPort, folder.empty() ? "none" : folder.c_str(), kDefaultEnrol,
        kDefaultAdmissionHours, kDefaultLookupsPerMinute, kDefaultEnrolmentsPerHour, limits.connectionsPerAddress,
        limits.connections, limits.threads, limits.headerSeconds, limits.requestSeconds, limits.idleSeconds,
        kDefaultBodyMemoryMb, kDefaultBodyMemoryPerAddressMb, kDefaultReplyMemoryMb);
}

// Reads argv two at a time from first: "--port 8443 --data /srv/t" gives port 8443 and data
// /srv/t. A word without the leading dashes, or a key as the last argument, fails the whole parse;
// the value is not checked, so "--name --city" takes "--city" as the name.
bool parseOptions(int argc, char** argv, int first, Options& options)
{
    for (int i = first; i < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc)
            return false;
        const std::string key = argv[i] + 2;
        // Only --voice-control keeps every occurrence; for any other key the earlier pair is
        // removed first, so "--port 1 --port 2" leaves 2.
        if (key != "voice-control")
            options.erase(key);  // the last one given counts
        options.emplace(key, argv[i + 1]);
    }
    return true;
}

// equal_range yields a key's values in insertion order, which is their order on the command line.
std::vector<std::string> allOptions(const Options& options, const char* key)
{
    std::vector<std::string> values;
    for (auto [it, end] = options.equal_range(key); it != end; ++it)
        values.push_back(it->second);
    return values;
}

// The map is ordered by key, so with several unknown options the one reported is the first
// alphabetically; one unknown key is enough to refuse.
bool checkKnown(const Options& options, std::initializer_list<const char*> known)
{
    for (const auto& [key, value] : options) {
        bool found = false;
        for (const char* k : known)
            found = found || key == k;
        if (!found) {
            std::fprintf(stderr, "tamovox-web-server: unknown option --%s\n", key.c_str());
            printUsage(stderr);
            return false;
        }
    }
    return true;
}

// A key given with an empty value returns that empty string, not the fallback.
std::string option(const Options& options, const char* key, const char* fallback)
{
    const auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
}

// In Leave mode nothing is created: the path is only made absolute and normalised, so "data/../d"
// run from /home/u becomes /home/u/d.
std::string dataFolder(const Options& options, Missing missing)
{
    const auto given = options.find("data");
    const std::string folder = given != options.end()
                                   ? given->second
                                   : tamovox::defaultServiceFolder("XDG_DATA_HOME", ".local/share", "tamovox-web-server");
    // This default reason stands when no folder could be named at all; the branches below replace
    // it when a named folder fails.
    std::string error = "no --data, and neither $STATE_DIRECTORY, $XDG_DATA_HOME nor $HOME is set";
    std::string prepared;
    if (missing == Missing::Make)
        prepared = tamovox::prepareServiceFolder(folder, error);
    else if (std::error_code failure; !folder.empty()) {
        prepared = std::filesystem::absolute(folder, failure).lexically_normal().string();
        // absolute returns an empty path on failure, so prepared is empty here and the caller sees
        // the failure as well.
        if (failure)
            error = folder + ": " + failure.message();
    }
    if (prepared.empty())
        std::fprintf(stderr, "tamovox-web-server: data folder: %s\n", error.c_str());
    return prepared;
}

std::unique_ptr<Store> openStore(const Options& o, const std::string& dataDir, unsigned connections, StoreLog log)
{
    const std::string database = option(o, "database");
    // No database and no folder: dataFolder has already printed why, so null comes back without a
    // second message.
    if (database.empty() && dataDir.empty())
        return nullptr;
    if (!log)
        log = [](const std::string& line) { std::fprintf(stderr, "tamovox-web-server: %s\n", line.c_str()); };
    std::string error;
    auto store = openStore(database, dataDir, connections, log, error);
    if (!store)
        std::fprintf(stderr, "tamovox-web-server: %s\n", error.c_str());
    return store;
}

std::string folderUnlessPostgres(const Options& o)
{
    // Only a PostgreSQL --database without --data skips the folder; with --data, or with SQLite,
    // the folder is resolved and made if missing, since dataFolder defaults to Make.
    return isPostgresUri(option(o, "database")) && !o.count("data") ? std::string() : dataFolder(o);
}

// An absent option leaves value as the caller set it, which is how each default applies; only a
// present but malformed or out-of-range value fails, after printing the allowed range.
bool numberOption(const Options& o, const char* key, int low, int high, unsigned& value)
{
    const auto it = o.find(key);
    if (it == o.end())
        return true;
    const auto parsed = parseBoundedNumber(it->second, low, high);
    if (!parsed) {
        std::fprintf(stderr, "tamovox-web-server: --%s must be %d to %d\n", key, low, high);
        return false;
    }
    value = static_cast<unsigned>(*parsed);
    return true;
}

}  // namespace tamovox::web
