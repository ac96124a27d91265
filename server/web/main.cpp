// tamovox-web-server: the web side of the Tamo-Vox network over HTTPS (accounts, profiles,
// colours, pictures, image exchange, enrolment pages), with its admin commands.
#include "access_rules.h"
#include "admin_commands.h"
#include "admission_notice.h"
#include "certificate.h"
#include "http_engine.h"
#include "routes.h"
#include "server_options.h"
#include "store.h"
#include "protocol/log_text.h"
#include "protocol/version.h"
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
#include <memory>
#include <vector>
#include <optional>
#include <string>

namespace {

using namespace tamovox::web;

// Every line of the server's log; outside text in it is escaped, so it stays one line.
void logLine(const std::string& line)
{
    std::fprintf(stderr, "tamovox-web-server: %s\n", tamovox::escapeLogText(line).c_str());
}

// Reads the whole file as raw bytes. It returns true whenever the file opened, even when the file
// is empty, so serve also refuses empty PEM text.
bool readText(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return static_cast<bool>(in) || in.eof();
}

// Enough descriptors for every connection the engine may hold.
void raiseDescriptorLimit(unsigned connections)
{
    // When getrlimit fails, the limit is left as it is; a failing setrlimit is not reported
    // either.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // Asks for 128 descriptors above the connection count, capped by the hard limit: 1000
    // connections ask for 1128, or only 1024 under a hard limit of 1024.
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, connections + 128);
    // Only the soft limit is raised, and never lowered when it is already high enough.
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string all;
    // No separator goes before the first text: {"a", "b"} gives "a, b".
    for (const std::string& text : texts)
        all += (all.empty() ? "" : ", ") + text;
    return all;
}

int serve(const Options& o)
{
    // Option errors end with status 2 and runtime failures with status 1, before anything is
    // opened or started.
    if (!checkKnown(o, {"address", "port", "data", "database", "cert", "key", "voice-control", "enrol", "trusted-proxy",
                        "admission-hours", "lookups-per-minute", "enrolments-per-hour", "threads", "connections",
                        "connections-per-address", "header-seconds", "request-seconds", "idle-seconds", "body-memory",
                        "body-memory-per-address", "reply-memory"}))
        return 2;
    EngineSettings settings;
    settings.address = option(o, "address", settings.address.c_str());
    const auto port = parseBoundedNumber(option(o, "port", std::to_string(tamovox::kDefaultWebPort).c_str()), 0, 65535);  // 0: any free port
    if (!port) {
        std::fprintf(stderr, "tamovox-web-server: bad --port\n");
        return 2;
    }
    settings.port = *port;
    const std::string enrol = option(o, "enrol", kDefaultEnrol);
    if (enrol != "open" && enrol != "approve") {
        std::fprintf(stderr, "tamovox-web-server: --enrol must be open or approve\n");
        return 2;
    }
    // This is set before the number options below are read, and they take
    // limits.connectionsPerAddress as it then stands.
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
    unsigned admissionHours = kDefaultAdmissionHours;
    unsigned lookups = kDefaultLookupsPerMinute;
    unsigned enrolments = kDefaultEnrolmentsPerHour;
    unsigned bodyMb = kDefaultBodyMemoryMb;
    unsigned bodyPerAddressMb = kDefaultBodyMemoryPerAddressMb;
    unsigned replyMb = kDefaultReplyMemoryMb;
    // Each option is bounded by its own range, and the first one that fails ends the run with
    // status 2. The three memory options are counted in MB.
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
    // The share per address is capped at the total, and << 20 turns MB into bytes: body-memory 64
    // with body-memory-per-address 128 gives 64 MB, which is 67,108,864 bytes, for both.
    limits.bodyMemoryPerAddress = static_cast<std::size_t>(std::min(bodyPerAddressMb, bodyMb)) << 20;
    limits.replyMemory = static_cast<std::size_t>(replyMb) << 20;
    // SIGINT and SIGTERM stop the engine; the pool's threads finish their requests. Blocked before
    // any thread starts, so that every thread leaves them to the main thread's sigwait.
    sigset_t stopSignals;
    // New threads inherit the calling thread's mask, which is why this comes before openStore, the
    // notice threads and the engine.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const std::string dataDir = dataFolder(o);
    // One connection per engine thread: no request waits for another's.
    const auto store = openStore(o, dataDir, limits.threads, logLine);
    if (!store)
        return 1;
    std::string cert = option(o, "cert");
    std::string key = option(o, "key");
    // Both or neither must be given. When neither is, cert.pem and key.pem in the data folder are
    // used, and ensureCertificate is handed settings.address for them.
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
    // Empty text is refused here because readText accepts an empty file.
    if (!readText(cert, settings.certificatePem) || !readText(key, settings.keyPem) || settings.certificatePem.empty() ||
        settings.keyPem.empty()) {
        std::fprintf(stderr, "tamovox-web-server: cannot read %s / %s\n", cert.c_str(), key.c_str());
        return 1;
    }

    AccessLimits accessLimits;
    // Hours become milliseconds in 64 bits: the largest value, 8760 h, is 31,536,000,000 ms, which
    // is past the 32-bit range.
    accessLimits.admissionMs = static_cast<std::int64_t>(admissionHours) * 3600 * 1000;
    accessLimits.lookupsPerMinute = lookups;
    accessLimits.enrolmentsPerHour = enrolments;
    AccessRules access(accessLimits);
    // Wall-clock times: the logins kept in the database outlive the process and its clocks.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // onLogin starts null and is set below only when a voice server is named.
    RouteContext context{*store, access, enrol == "open" ? EnrolMode::Open : EnrolMode::Approve, nullptr};
    const std::size_t kept = restoreLogins(context, now());
    // Each voice server is told every login, through a queue and a thread of its own: one that is
    // down or slow holds back no other.
    std::vector<std::unique_ptr<AdmissionNotices>> notices;
    // --voice-control may repeat, and each value gets its own AdmissionNotices.
    const std::vector<std::string> voiceControls = allOptions(o, "voice-control");
    for (const std::string& path : voiceControls)
        notices.push_back(std::make_unique<AdmissionNotices>(
            path, [&context, &now] { return keptLogins(context, now()); }, now, logLine));
    if (!notices.empty())
        context.onLogin = [&notices](std::uint32_t client, int account) {
            for (const auto& target : notices)
                target->notify(client, account);
        };

    // With SIGPIPE ignored, writing to a peer that has closed fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Done before the engine starts, so its connections find the raised limit.
    raiseDescriptorLimit(limits.connections);

    HttpEngine engine;
    // Each handler calls now() per request, so screening and routing see the wall-clock time of
    // that request. engine is declared after context and notices, so it is destroyed before the
    // objects these handlers reference.
    const std::string error = engine.start(
        settings, {[&](const HttpRequest& request) { return screenRequest(request, context, now()); },
                   [&](const HttpRequest& request) { return routeRequest(request, context, now()); }, logLine});
    if (!error.empty()) {
        std::fprintf(stderr, "tamovox-web-server: %s\n", error.c_str());
        return 1;
    }
    // engine.port() is logged rather than the option, so a port of 0 shows the port actually
    // bound.
    logLine("listening on https://" + settings.address + ":" + std::to_string(engine.port()) + " (data " + dataDir +
            (isPostgresUri(option(o, "database")) ? ", database PostgreSQL" : "") + ", " +
            std::to_string(kept) + " logins of the last " + std::to_string(admissionHours) + " h kept" +
            ", certificate " + cert + ", enrolment " + enrol +
            (voiceControls.empty() ? std::string(", no voice server told of logins") : ", logins told to " + joined(voiceControls)) +
            ")");
    int signal = 0;
    // Blocks until SIGINT or SIGTERM. With both masked in every thread, this call is the only
    // place they are taken.
    sigwait(&stopSignals, &signal);
    logLine("signal " + std::to_string(signal) + ", stopping");
    // The engine stops before serve returns and the store, context and notices it relies on are
    // destroyed.
    engine.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Help and version are answered before QCoreApplication is created and before any option is
    // parsed.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tamovox-web-server %s\n", tamovox::kProjectVersion);
        return 0;
    }
    QCoreApplication app(argc, argv);  // image format plugins
    Options options;
    // An admin command must be the first argument, and its options are parsed from the second
    // onward.
    const std::pair<const char*, int (*)(const Options&)> commands[] = {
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
    // The word serve is optional: with it, options start at argv[2], otherwise at argv[1].
    const int first = argc >= 2 && std::strcmp(argv[1], "serve") == 0 ? 2 : 1;
    if (!parseOptions(argc, argv, first, options)) {
        printUsage(stderr);
        return 2;
    }
    return serve(options);
}
