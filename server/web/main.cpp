// tamovox-web-server: the web side of the Tamo-Vox network over HTTPS (accounts, profiles,
// colours, pictures, image exchange, enrolment pages), with its admin commands.
#include "access_rules.h"
#include "admission_notice.h"
#include "certificate.h"
#include "enrolment.h"
#include "http_engine.h"
#include "routes.h"
#include "store.h"
#include "store_copy.h"
#include "protocol/log_text.h"
#include "protocol/service_folder.h"
#include "protocol/version.h"
#include "protocol/web_text.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace tamovox::web;

constexpr const char* kUsage =
    "Usage:\n"
    "  tamovox-web-server [--address ADDR] [--port PORT] [--data DIR] [--cert FILE --key FILE]\n"
    "      [--voice-control PATH] [--enrol open|approve] [--trusted-proxy ADDR] [--admission-hours H]\n"
    "      [--lookups-per-minute N] [--enrolments-per-hour N] [--threads N] [--connections N]\n"
    "      [--connections-per-address N] [--header-seconds S] [--request-seconds S] [--idle-seconds S]\n"
    "      [--body-memory MB] [--body-memory-per-address MB] [--reply-memory MB]\n"
    "      Serves HTTPS (default 127.0.0.1:8443; port 0 picks a free one). Without --cert/--key a\n"
    "      self-signed certificate for localhost is made in DIR (cert.pem, key.pem) on first start;\n"
    "      clients trust it with TAMOVOX_CA_FILE=DIR/cert.pem.\n"
    "      --data: the data folder, made when missing (mode 0700); default $STATE_DIRECTORY, else\n"
    "      $XDG_DATA_HOME/tamovox-web-server, else ~/.local/share/tamovox-web-server;\n"
    "      now %s.\n"
    "      --voice-control: the voice server's login socket (its --login-socket, which takes nothing but\n"
    "      logins), told of each login (address, account), and of every login of the admission period\n"
    "      each time it is reached again.\n"
    "      --enrol: open makes the home page's accounts at once; approve (default) keeps them for the\n"
    "      approve command. --trusted-proxy: a reverse proxy whose requests carry the client's address\n"
    "      in X-Real-IP (the per-address connection limit is then the proxy's to enforce).\n"
    "      --admission-hours (24): how long a login lets its address change its colour and share pictures.\n"
    "      Per address: --lookups-per-minute (120), --enrolments-per-hour (10), --connections-per-address\n"
    "      (32); in all: --connections (1000) over --threads (4). A connection has --header-seconds (10)\n"
    "      for its handshake and headers, --request-seconds (120) for a body and its reply, and is closed\n"
    "      after --idle-seconds (15) without traffic. Request bodies being read hold at most --body-memory\n"
    "      (256) MB, at most --body-memory-per-address (32) MB from one address; replies being sent hold at\n"
    "      most --reply-memory (128) MB, a stored picture sent to many counted once.\n"
    "  tamovox-web-server enrol [--data DIR] --machine-id ID --name NAME [--first-name TEXT]\n"
    "      [--nickname TEXT] [--city TEXT] [--phrase TEXT] [--day TEXT] [--email TEXT]\n"
    "      [--folder TEXT] [--picture FILE]\n"
    "      Creates an account for a 16-digit machine identifier and prints its number.\n"
    "  tamovox-web-server approve [--data DIR] [--machine-id ID | --refuse ID]\n"
    "      Lists the enrolments waiting for approval, approves one (prints its account number) or\n"
    "      refuses one.\n"
    "  tamovox-web-server set-status [--data DIR] --account N --status 0|220|230|240\n"
    "      Sets what the account's next login answers (0 normal, 220 update, 230 and 240 refused).\n"
    "  tamovox-web-server backup [--data DIR] --to FILE\n"
    "      Copies the database to FILE while the server runs: everything stored before the backup\n"
    "      began, in one file.\n"
    "  tamovox-web-server check [--data DIR | --file FILE]\n"
    "      Checks the database of a data folder, or a backup, and counts its accounts and pictures;\n"
    "      exit code 0 when it is whole.\n"
    "  tamovox-web-server --help | --version\n";

void printUsage(FILE* to)
{
    const std::string folder = tamovox::defaultServiceFolder("XDG_DATA_HOME", ".local/share", "tamovox-web-server");
    std::fprintf(to, kUsage, folder.empty() ? "none" : folder.c_str());
}

// Every line of the server's log; outside text in it is escaped, so it stays one line.
void logLine(const std::string& line)
{
    std::fprintf(stderr, "tamovox-web-server: %s\n", tamovox::escapeLogText(line).c_str());
}

// "--key value" pairs after the command; false on a stray word or a missing value.
bool parseOptions(int argc, char** argv, int first, std::map<std::string, std::string>& options)
{
    for (int i = first; i < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc)
            return false;
        options[argv[i] + 2] = argv[i + 1];
    }
    return true;
}

bool checkKnown(const std::map<std::string, std::string>& options, std::initializer_list<const char*> known)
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

std::string option(const std::map<std::string, std::string>& options, const char* key, const char* fallback = "")
{
    const auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
}

enum class Missing { Make, Leave };

// The data folder: --data, else the default one, absolute; made when missing if asked (a backup
// or a check of a folder that is not there makes none). Empty after saying why not.
std::string dataFolder(const std::map<std::string, std::string>& options, Missing missing = Missing::Make)
{
    const auto given = options.find("data");
    const std::string folder = given != options.end()
                                   ? given->second
                                   : tamovox::defaultServiceFolder("XDG_DATA_HOME", ".local/share", "tamovox-web-server");
    std::string error = "no --data, and neither $STATE_DIRECTORY, $XDG_DATA_HOME nor $HOME is set";
    std::string prepared;
    if (missing == Missing::Make)
        prepared = tamovox::prepareServiceFolder(folder, error);
    else if (std::error_code failure; !folder.empty()) {
        prepared = std::filesystem::absolute(folder, failure).lexically_normal().string();
        if (failure)
            error = folder + ": " + failure.message();
    }
    if (prepared.empty())
        std::fprintf(stderr, "tamovox-web-server: data folder: %s\n", error.c_str());
    return prepared;
}

bool openStore(Store& store, const std::string& dataDir, StoreLog log = {})
{
    if (dataDir.empty())
        return false;
    if (!log)
        log = [](const std::string& line) { std::fprintf(stderr, "tamovox-web-server: %s\n", line.c_str()); };
    const std::string error = store.open(dataDir, log);
    if (!error.empty())
        std::fprintf(stderr, "tamovox-web-server: %s\n", error.c_str());
    return error.empty();
}

int enrolCommand(const std::map<std::string, std::string>& o)
{
    if (!checkKnown(o, {"data", "machine-id", "name", "first-name", "nickname", "city", "phrase", "day", "email", "folder",
                        "picture"}))
        return 2;
    if (option(o, "machine-id").empty() || option(o, "name").empty()) {
        std::fprintf(stderr, "tamovox-web-server: enrol needs --machine-id and --name\n");
        return 2;
    }
    Store store;
    if (!openStore(store, dataFolder(o)))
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
        picture.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto created = enrolAccount(store, p, {reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size()});
    if (created.number == 0 || created.duplicate) {
        std::fprintf(stderr, "tamovox-web-server: %s\n",
                     created.failure != StoreFailure::None ? describeStoreFailure(created.failure) : created.error.c_str());
        return created.duplicate ? 3 : 1;
    }
    std::printf("%d\n", created.number);
    return 0;
}

int approveCommand(const std::map<std::string, std::string>& o)
{
    if (!checkKnown(o, {"data", "machine-id", "refuse"}))
        return 2;
    const std::string approve = option(o, "machine-id");
    const std::string refuse = option(o, "refuse");
    if (!approve.empty() && !refuse.empty()) {
        std::fprintf(stderr, "tamovox-web-server: approve takes --machine-id or --refuse, not both\n");
        return 2;
    }
    Store store;
    if (!openStore(store, dataFolder(o)))
        return 1;
    if (!refuse.empty()) {
        const Written refused = store.refusePending(refuse);
        if (refused.done)
            return 0;
        if (refused.failure == StoreFailure::None)
            std::fprintf(stderr, "tamovox-web-server: no enrolment waits for machine %s\n", refuse.c_str());
        return 1;
    }
    if (!approve.empty()) {
        const auto created = approveEnrolment(store, approve);
        if (created.number == 0) {
            if (!created.error.empty())
                std::fprintf(stderr, "tamovox-web-server: %s\n", created.error.c_str());
            return 1;
        }
        std::printf("%d\n", created.number);
        return 0;
    }
    const auto pendings = store.pendingEnrolments();
    if (!pendings)
        return 1;
    for (const PendingEnrolment& pending : *pendings)
        std::printf("%s  %s  %s\n", pending.profile.machineId.c_str(), pending.created.c_str(),
                    tamovox::escapeLogText(pending.profile.displayName).c_str());
    return 0;
}

int setStatusCommand(const std::map<std::string, std::string>& o)
{
    if (!checkKnown(o, {"data", "account", "status"}))
        return 2;
    const auto number = parseBoundedNumber(option(o, "account"), 1, kLastAccountNumber);
    const auto status = parseBoundedNumber(option(o, "status"), 0, 255);
    if (!number || !status || !isAccountStatus(*status)) {
        std::fprintf(stderr, "tamovox-web-server: set-status needs --account N and --status 0|220|230|240\n");
        return 2;
    }
    Store store;
    if (!openStore(store, dataFolder(o)))
        return 1;
    const Written set = store.setStatus(*number, *status);
    if (!set.done && set.failure == StoreFailure::None)
        std::fprintf(stderr, "tamovox-web-server: no account %d\n", *number);
    return set.done ? 0 : 1;
}

int backupCommand(const std::map<std::string, std::string>& o)
{
    if (!checkKnown(o, {"data", "to"}))
        return 2;
    const std::string to = option(o, "to");
    if (to.empty()) {
        std::fprintf(stderr, "tamovox-web-server: backup needs --to FILE\n");
        return 2;
    }
    const std::string folder = dataFolder(o, Missing::Leave);
    if (folder.empty())
        return 1;
    // A line a second on a terminal or a log, for a copy that takes minutes.
    auto lastReport = std::chrono::steady_clock::now();
    const auto started = lastReport;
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
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "tamovox-web-server: backup of %s/%s written to %s in %.1f s\n", folder.c_str(), kDatabaseFile,
                 to.c_str(), seconds);
    return 0;
}

int checkCommand(const std::map<std::string, std::string>& o)
{
    if (!checkKnown(o, {"data", "file"}))
        return 2;
    std::string file = option(o, "file");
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
    if (const std::string error = checkDatabase(file, result); !error.empty()) {
        std::fprintf(stderr, "tamovox-web-server: check: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %s\naccounts %lld, pictures %lld, colours %lld, shared pictures %lld, waiting enrolments %lld, logins %lld\n",
                file.c_str(), result.problems.empty() ? "whole" : "DAMAGED", static_cast<long long>(result.accounts),
                static_cast<long long>(result.pictures), static_cast<long long>(result.colours),
                static_cast<long long>(result.sharedPictures), static_cast<long long>(result.pendingEnrolments),
                static_cast<long long>(result.logins));
    for (std::size_t start = 0, end; start < result.problems.size(); start = end + 1) {
        end = result.problems.find('\n', start);
        std::printf("%s\n", tamovox::escapeLogText(result.problems.substr(start, end - start)).c_str());
    }
    return result.problems.empty() ? 0 : 1;
}

// A whole number option within bounds, or the fallback when absent; false when malformed.
bool numberOption(const std::map<std::string, std::string>& o, const char* key, int low, int high, unsigned& value)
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

bool readText(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return static_cast<bool>(in) || in.eof();
}

// Enough descriptors for every connection the engine may hold.
void raiseDescriptorLimit(unsigned connections)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, connections + 128);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int serve(const std::map<std::string, std::string>& o)
{
    if (!checkKnown(o, {"address", "port", "data", "cert", "key", "voice-control", "enrol", "trusted-proxy",
                        "admission-hours", "lookups-per-minute", "enrolments-per-hour", "threads", "connections",
                        "connections-per-address", "header-seconds", "request-seconds", "idle-seconds", "body-memory",
                        "body-memory-per-address", "reply-memory"}))
        return 2;
    EngineSettings settings;
    settings.address = option(o, "address", "127.0.0.1");
    const auto port = parseBoundedNumber(option(o, "port", std::to_string(tamovox::kDefaultWebPort).c_str()), 0, 65535);  // 0: any free port
    if (!port) {
        std::fprintf(stderr, "tamovox-web-server: bad --port\n");
        return 2;
    }
    settings.port = *port;
    const std::string enrol = option(o, "enrol", "approve");
    if (enrol != "open" && enrol != "approve") {
        std::fprintf(stderr, "tamovox-web-server: --enrol must be open or approve\n");
        return 2;
    }
    if (const std::string proxy = option(o, "trusted-proxy"); !proxy.empty()) {
        std::uint32_t address = 0;
        if (!parseIpv4(proxy, address)) {
            std::fprintf(stderr, "tamovox-web-server: --trusted-proxy must be an IPv4 address\n");
            return 2;
        }
        settings.trustedProxy = address;
        settings.limits.connectionsPerAddress = 0;
    }
    EngineLimits& limits = settings.limits;
    unsigned admissionHours = 24;
    unsigned lookups = 120;
    unsigned enrolments = 10;
    unsigned bodyMb = 256;
    unsigned bodyPerAddressMb = 32;
    unsigned replyMb = 128;
    if (!numberOption(o, "admission-hours", 1, 24 * 365, admissionHours) ||
        !numberOption(o, "lookups-per-minute", 1, 100'000'000, lookups) ||
        !numberOption(o, "enrolments-per-hour", 1, 100'000'000, enrolments) ||
        !numberOption(o, "threads", 1, 256, limits.threads) || !numberOption(o, "connections", 1, 100'000, limits.connections) ||
        !numberOption(o, "connections-per-address", 0, 100'000, limits.connectionsPerAddress) ||
        !numberOption(o, "header-seconds", 1, 3600, limits.headerSeconds) ||
        !numberOption(o, "request-seconds", 1, 3600, limits.requestSeconds) ||
        !numberOption(o, "idle-seconds", 1, 3600, limits.idleSeconds) ||
        !numberOption(o, "body-memory", 16, 65536, bodyMb) || !numberOption(o, "body-memory-per-address", 16, 65536, bodyPerAddressMb) ||
        !numberOption(o, "reply-memory", 16, 65536, replyMb))
        return 2;
    // The largest body (the 10 MB upload record) must fit an address's share.
    limits.bodyMemory = static_cast<std::size_t>(bodyMb) << 20;
    limits.bodyMemoryPerAddress = static_cast<std::size_t>(std::min(bodyPerAddressMb, bodyMb)) << 20;
    limits.replyMemory = static_cast<std::size_t>(replyMb) << 20;
    // SIGINT and SIGTERM stop the engine; the pool's threads finish their requests. Blocked before
    // any thread starts, so that every thread leaves them to the main thread's sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const std::string dataDir = dataFolder(o);
    Store store;
    if (!openStore(store, dataDir, logLine))
        return 1;
    std::string cert = option(o, "cert");
    std::string key = option(o, "key");
    if (cert.empty() != key.empty()) {
        std::fprintf(stderr, "tamovox-web-server: --cert and --key go together\n");
        return 2;
    }
    if (cert.empty()) {
        cert = dataDir + "/cert.pem";
        key = dataDir + "/key.pem";
        if (const std::string error = ensureCertificate(cert, key, settings.address); !error.empty()) {
            std::fprintf(stderr, "tamovox-web-server: %s\n", error.c_str());
            return 1;
        }
    }
    if (!readText(cert, settings.certificatePem) || !readText(key, settings.keyPem) || settings.certificatePem.empty() ||
        settings.keyPem.empty()) {
        std::fprintf(stderr, "tamovox-web-server: cannot read %s / %s\n", cert.c_str(), key.c_str());
        return 1;
    }

    AccessLimits accessLimits;
    accessLimits.admissionMs = static_cast<std::int64_t>(admissionHours) * 3600 * 1000;
    accessLimits.lookupsPerMinute = lookups;
    accessLimits.enrolmentsPerHour = enrolments;
    AccessRules access(accessLimits);
    // Wall-clock times: the logins kept in the database outlive the process and its clocks.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    RouteContext context{store, access, enrol == "open" ? EnrolMode::Open : EnrolMode::Approve, nullptr};
    const std::size_t kept = restoreLogins(context, now());
    std::optional<AdmissionNotices> notices;
    const std::string voiceControl = option(o, "voice-control");
    if (!voiceControl.empty())
        notices.emplace(voiceControl, [&context, &now] { return keptLogins(context, now()); }, now, logLine);
    if (notices)
        context.onLogin = [&notices](std::uint32_t client, int account) { notices->notify(client, account); };

    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit(limits.connections);

    HttpEngine engine;
    const std::string error = engine.start(
        settings, {[&](const HttpRequest& request) { return screenRequest(request, context, now()); },
                   [&](const HttpRequest& request) { return routeRequest(request, context, now()); }, logLine});
    if (!error.empty()) {
        std::fprintf(stderr, "tamovox-web-server: %s\n", error.c_str());
        return 1;
    }
    logLine("listening on https://" + settings.address + ":" + std::to_string(engine.port()) + " (data " + dataDir + ", " +
            std::to_string(kept) + " logins of the last " + std::to_string(admissionHours) + " h kept" +
            ", certificate " + cert + ", enrolment " + enrol +
            (voiceControl.empty() ? std::string(", no voice server told of logins") : ", logins told to " + voiceControl) + ")");
    int signal = 0;
    sigwait(&stopSignals, &signal);
    logLine("signal " + std::to_string(signal) + ", stopping");
    engine.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tamovox-web-server %s\n", tamovox::kProjectVersion);
        return 0;
    }
    QCoreApplication app(argc, argv);  // image format plugins
    std::map<std::string, std::string> options;
    const std::pair<const char*, int (*)(const std::map<std::string, std::string>&)> commands[] = {
        {"enrol", enrolCommand}, {"approve", approveCommand}, {"set-status", setStatusCommand},
        {"backup", backupCommand}, {"check", checkCommand},
    };
    for (const auto& [name, command] : commands) {
        if (argc >= 2 && std::strcmp(argv[1], name) == 0) {
            if (!parseOptions(argc, argv, 2, options)) {
                printUsage(stderr);
                return 2;
            }
            return command(options);
        }
    }
    const int first = argc >= 2 && std::strcmp(argv[1], "serve") == 0 ? 2 : 1;
    if (!parseOptions(argc, argv, first, options)) {
        printUsage(stderr);
        return 2;
    }
    return serve(options);
}
