#include "postgres.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace tamovox::testing {

namespace {

constexpr const char* kSuperuser = "tamovox";
constexpr int kPort = 5432;  // on an address of the test's own, so any port would do
constexpr const char* kClusterOwner = "nobody";

}  // namespace

std::string postgresBinDir()
{
    std::string best;
    int bestVersion = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion && std::filesystem::exists(entry.path() / "bin/postgres")) {
            bestVersion = version;
            best = (entry.path() / "bin").string();
        }
    }
    return best;
}

std::string PostgresServer::bin(const char* program) const { return binDir_ + "/" + program; }

PostgresServer::PostgresServer()
{
    binDir_ = postgresBinDir();
    if (binDir_.empty()) {
        why_ = "no PostgreSQL in /usr/lib/postgresql (tools/deps.sh test installs it)";
        return;
    }
    char pattern[] = "/tmp/tamovox-pg-XXXXXX";
    if (!mkdtemp(pattern)) {
        why_ = "mkdtemp failed";
        return;
    }
    folder_ = pattern;
    socketDir_ = folder_ + "/socket";
    address_ = std::make_unique<LoopbackAddress>(std::vector<int>{});
    if (address_->text().empty()) {
        why_ = "no loopback address free";
        return;
    }
    ::mkdir(socketDir_.c_str(), 0755);
    // As root the cluster is another user's: initdb and the postmaster refuse to run as root.
    if (::geteuid() == 0) {
        const passwd* owner = ::getpwnam(kClusterOwner);
        if (!owner || ::chown(folder_.c_str(), owner->pw_uid, owner->pw_gid) != 0 ||
            ::chown(socketDir_.c_str(), owner->pw_uid, owner->pw_gid) != 0) {
            why_ = std::string("cannot give the cluster's folder to ") + kClusterOwner;
            return;
        }
        ::chmod(folder_.c_str(), 0755);
    }
    const std::vector<std::string> initdb = {bin("initdb"), "-D", folder_ + "/data", "-U", kSuperuser, "--auth=trust",
                                             "-E", "UTF8", "--locale=C", "--no-sync"};
    if (runProgram(asOwner(initdb), {}, folder_ + "/initdb.log", 120000) != 0) {
        why_ = "initdb failed: " + readFile(folder_ + "/initdb.log");
        return;
    }
    started_ = start();
}

std::vector<std::string> PostgresServer::asOwner(std::vector<std::string> argv) const
{
    if (::geteuid() != 0)
        return argv;
    std::vector<std::string> wrapped = {"setpriv", "--reuid", kClusterOwner, "--regid", "nogroup", "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool PostgresServer::start()
{
    // The postmaster as our child, not pg_ctl's daemon: its process group is the watchdog's to
    // reap if the test dies. Durability as a real server's (fsync on): the tests kill it.
    postmaster_ = spawnProgram(asOwner({bin("postgres"), "-D", folder_ + "/data", "-p", std::to_string(kPort), "-k",
                                        socketDir_, "-c", "listen_addresses=" + address_->text(), "-c",
                                        "max_connections=200", "-c", "shared_buffers=32MB"}),
                               {}, folder_ + "/postgres.log");
    const bool ready = waitUntil(
        [&] {
            return !alive(postmaster_) ||
                   runProgram({bin("pg_isready"), "-q", "-h", socketDir_, "-p", std::to_string(kPort)}, {}, "/dev/null") == 0;
        },
        60000, 100);
    if (!ready || !alive(postmaster_)) {
        why_ = "the postmaster did not start: " + log();
        return false;
    }
    return true;
}

namespace {

// The postmaster's children: each backend is a process group of its own (PostgreSQL makes them
// so), out of reach of a signal to the postmaster's group.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const std::string stat = readFile(entry.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && std::atoi(stat.c_str() + close + 4) == parent)
            children.push_back(pid);
    }
    return children;
}

}  // namespace

void PostgresServer::kill()
{
    if (postmaster_.pid <= 0)
        return;
    // As a crash of the host: every process of the server at once, none left to answer.
    const std::vector<pid_t> children = childrenOf(postmaster_.pid);
    ::kill(-postmaster_.pid, SIGKILL);
    for (const pid_t child : children)
        ::kill(child, SIGKILL);
    waitExit(postmaster_, 30000);
    // A new postmaster refuses to start while one of them still holds the shared memory.
    waitUntil(
        [&] {
            for (const pid_t child : children) {
                const std::string stat = readFile("/proc/" + std::to_string(child) + "/stat");
                const std::size_t close = stat.rfind(')');
                if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z')
                    return false;  // still running (a zombie holds nothing any more)
            }
            return true;
        },
        30000);
}

PostgresServer::~PostgresServer()
{
    if (postmaster_.pid > 0 && alive(postmaster_))
        runProgram(asOwner({bin("pg_ctl"), "-D", folder_ + "/data", "stop", "-m", "fast", "-w", "-t", "20"}), {}, "/dev/null", 30000);
    if (postmaster_.pid > 0)
        stop(postmaster_);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string PostgresServer::freshDatabase()
{
    const std::string name = "tamovox_test_" + std::to_string(++databases_);
    if (runProgram({bin("createdb"), "-h", socketDir_, "-p", std::to_string(kPort), "-U", kSuperuser, name}, {},
                   folder_ + "/createdb.log") != 0) {
        why_ = "createdb failed: " + readFile(folder_ + "/createdb.log");
        return "";
    }
    return "postgresql://" + std::string(kSuperuser) + "@/" + name + "?host=" + socketDir_ + "&port=" + std::to_string(kPort);
}

std::string PostgresServer::tcpUri(const std::string& database) const
{
    return "postgresql://" + std::string(kSuperuser) + "@" + address_->text() + ":" + std::to_string(kPort) + "/" + database;
}

}  // namespace tamovox::testing
