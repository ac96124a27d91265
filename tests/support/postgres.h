// A PostgreSQL server of the test's own: a cluster made by initdb in a temporary folder, its
// postmaster run as a child of the test (in a process group the watchdog reaps) on a loopback
// address of the test's and on a Unix socket in its own folder, stopped with pg_ctl and then its
// group, however the test ends. Run as root, the cluster belongs to an unprivileged user (initdb
// refuses root). Each caller takes a database of its own with freshDatabase().
#pragma once

#include "loopback.h"
#include "processes.h"

#include <memory>
#include <string>
#include <vector>

namespace tamovox::testing {

class PostgresServer {
public:
    // Makes the cluster and starts it; check started() (why() says what failed).
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool started() const { return started_; }
    const std::string& why() const { return why_; }
    // A new empty database: its connection URI over the Unix socket (reachable from any network
    // namespace), or empty after setting why().
    std::string freshDatabase();
    // The same database over TCP on the test's loopback address.
    std::string tcpUri(const std::string& database) const;
    const std::string& socketDir() const { return socketDir_; }
    std::string log() const { return readFile(folder_ + "/postgres.log"); }
    // SIGKILL to the postmaster (a crash of the database host); start() brings it back.
    void kill();
    bool start();

private:
    std::string bin(const char* program) const;
    // argv run as the cluster's owner.
    std::vector<std::string> asOwner(std::vector<std::string> argv) const;
    std::string folder_;
    std::string socketDir_;
    std::string binDir_;
    std::unique_ptr<LoopbackAddress> address_;
    Child postmaster_;
    bool started_ = false;
    std::string why_;
    int databases_ = 0;
};

// The bin folder of the newest PostgreSQL installed (/usr/lib/postgresql/N/bin), empty when none.
std::string postgresBinDir();

}  // namespace tamovox::testing
