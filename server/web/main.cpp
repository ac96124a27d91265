// tamovox-web-server: the web side of the Tamo-Vox network over HTTPS (accounts, profiles,
// colours, pictures, image exchange, enrolment pages), with its admin commands.
#include "access_rules.h"
#include "admission_notice.h"
#include "certificate.h"
#include "enrolment.h"
#include "http_engine.h"
#include "routes.h"
#include "store.h"
#include "protocol/log_text.h"
#include "protocol/web_text.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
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
    "      Serves HTTPS (default 127.0.0.1:8443, data folder ./web-data; port 0 picks a free one). Without\n"
    "      --cert/--key a self-signed certificate for localhost is made in DIR (cert.pem, key.pem) on first\n"
    "      start; clients trust it with TAMOVOX_CA_FILE=DIR/cert.pem.\n"
    "      --voice-control: the voice server's login socket (its --login-socket, which takes nothing but\n"
    "      logins), told of each login (address, account).\n"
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
    "  tamovox-web-server enrol --data DIR --machine-id ID --name NAME [--first-name TEXT]\n"
    "      [--nickname TEXT] [--city TEXT] [--phrase TEXT] [--day TEXT] [--email TEXT]\n"
    "      [--folder TEXT] [--picture FILE]\n"
    "      Creates an account for a 16-digit machine identifier and prints its number.\n"
    "  tamovox-web-server approve --data DIR [--machine-id ID | --refuse ID]\n"
    "      Lists the enrolments waiting for approval, approves one (prints its account number) or\n"
    "      refuses one.\n"
    "  tamovox-web-server set-status --data DIR --account N --status 0|220|230|240\n"
    "      Sets what the account's next login answers (0 normal, 220 update, 230 and 240 refused).\n";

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
            std::fprintf(stderr, "tamovox-web-server: unknown option --%s\n%s", key.c_str(), kUsage);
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

bool openStore(Store& store, const std::string& dataDir)
{
    ::mkdir(dataDir.c_str(), 0700);
    const std::string error = store.open(dataDir);
    if (!error.empty())
        std::fprintf(stderr, "tamovox-web-server: %s\n", error.c_str());
    return error.empty();
}

int enrolCommand(const std::map<std::string, std::string>& o)
{
    if (!checkKnown(o, {"data", "machine-id", "name", "first-name", "nickname", "city", "phrase", "day", "email", "folder",
                        "picture"}))
        return 2;
    if (option(o, "data").empty() || option(o, "machine-id").empty() || option(o, "name").empty()) {
        std::fprintf(stderr, "tamovox-web-server: enrol needs --data, --machine-id and --name\n");
        return 2;
    }
    Store store;
    if (!openStore(store, option(o, "data")))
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
        std::fprintf(stderr, "tamovox-web-server: %s\n", created.error.c_str());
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
    if (option(o, "data").empty() || (!approve.empty() && !refuse.empty())) {
        std::fprintf(stderr, "tamovox-web-server: approve needs --data, and --machine-id or --refuse, not both\n");
        return 2;
    }
    Store store;
    if (!openStore(store, option(o, "data")))
        return 1;
    if (!refuse.empty()) {
        if (store.refusePending(refuse))
            return 0;
        std::fprintf(stderr, "tamovox-web-server: no enrolment waits for machine %s\n", refuse.c_str());
        return 1;
    }
    if (!approve.empty()) {
        const auto created = approveEnrolment(store, approve);
        if (created.number == 0) {
            std::fprintf(stderr, "tamovox-web-server: %s\n", created.error.c_str());
            return 1;
        }
        std::printf("%d\n", created.number);
        return 0;
    }
    for (const PendingEnrolment& pending : store.pendingEnrolments())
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
    if (option(o, "data").empty() || !number || !status || !isAccountStatus(*status)) {
        std::fprintf(stderr, "tamovox-web-server: set-status needs --data, --account N and --status 0|220|230|240\n");
        return 2;
    }
    Store store;
    if (!openStore(store, option(o, "data")))
        return 1;
    if (!store.setStatus(*number, *status)) {
        std::fprintf(stderr, "tamovox-web-server: no account %d\n", *number);
        return 1;
    }
    return 0;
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
    const std::string dataDir = option(o, "data", "web-data");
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
    Store store;
    if (!openStore(store, dataDir))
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
    std::optional<AdmissionNotices> notices;
    const std::string voiceControl = option(o, "voice-control");
    if (!voiceControl.empty())
        notices.emplace(voiceControl, logLine);
    RouteContext context{store, access, enrol == "open" ? EnrolMode::Open : EnrolMode::Approve, nullptr};
    if (notices)
        context.onLogin = [&notices](std::uint32_t client, int account) { notices->notify(client, account); };
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };

    // SIGINT and SIGTERM stop the engine; the pool's threads finish their requests.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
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
    logLine("listening on https://" + settings.address + ":" + std::to_string(engine.port()) + " (data " + dataDir +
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
    QCoreApplication app(argc, argv);  // image format plugins
    std::map<std::string, std::string> options;
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "enrol") == 0)
        return parseOptions(argc, argv, 2, options) ? enrolCommand(options) : (std::fputs(kUsage, stderr), 2);
    if (argc >= 2 && std::strcmp(argv[1], "approve") == 0)
        return parseOptions(argc, argv, 2, options) ? approveCommand(options) : (std::fputs(kUsage, stderr), 2);
    if (argc >= 2 && std::strcmp(argv[1], "set-status") == 0)
        return parseOptions(argc, argv, 2, options) ? setStatusCommand(options) : (std::fputs(kUsage, stderr), 2);
    const int first = argc >= 2 && std::strcmp(argv[1], "serve") == 0 ? 2 : 1;
    if (!parseOptions(argc, argv, first, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return serve(options);
}
