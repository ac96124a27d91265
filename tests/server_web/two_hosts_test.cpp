// deploy/two-hosts: two web server instances, each in a network namespace of its own (a host of
// its own, reached over a veth pair), sharing one PostgreSQL that the test starts, behind Debian's
// nginx with the deployed site. What one instance stores the other answers, and when one is
// killed nginx hands its requests to the other without the client noticing.
#include "https_request.h"
#include "site_text.h"

#include "tests/support/loopback.h"
#include "tests/support/postgres.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace tamovox::testing;

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr int kNginxPort = 8443;
constexpr int kWebPort = 8443;
constexpr const char* kMachine = "0000000305441741";

int quiet(const std::vector<std::string>& argv) { return runProgram(argv, {}, "/dev/null"); }

// A /24 of 10.213.0.0/16 that no other test of this machine holds (claimed like the loopback
// addresses, gone with the process).
class Subnet {
public:
    Subnet()
    {
        for (int k = 0; k < 256 && claim_ < 0; ++k) {
            const int candidate = (static_cast<int>(getpid()) + k) % 256;
            claim_ = claimAbstractName("tamovox-test-subnet-10.213." + std::to_string(candidate));
            if (claim_ >= 0)
                prefix_ = "10.213." + std::to_string(candidate) + ".";
        }
    }
    ~Subnet()
    {
        if (claim_ >= 0)
            close(claim_);
    }
    const std::string& prefix() const { return prefix_; }

private:
    int claim_ = -1;
    std::string prefix_;
};

// A host: a network namespace joined to ours by a veth pair, ours .1 (hostIndex*4+1), its .2.
class Host {
public:
    Host(const std::string& prefix, int index)
        : name_("tvx" + std::to_string(getpid()) + "h" + std::to_string(index)),
          outside_(prefix + std::to_string(index * 4 + 1)), inside_(prefix + std::to_string(index * 4 + 2))
    {
        const std::string peer = name_ + "n";
        ok_ = quiet({"ip", "netns", "add", name_}) == 0 &&
              quiet({"ip", "link", "add", name_, "type", "veth", "peer", "name", peer, "netns", name_}) == 0 &&
              quiet({"ip", "addr", "add", outside_ + "/30", "dev", name_}) == 0 &&
              quiet({"ip", "link", "set", name_, "up"}) == 0 &&
              quiet({"ip", "-n", name_, "addr", "add", inside_ + "/30", "dev", peer}) == 0 &&
              quiet({"ip", "-n", name_, "link", "set", peer, "up"}) == 0 &&
              quiet({"ip", "-n", name_, "link", "set", "lo", "up"}) == 0;
    }
    ~Host()
    {
        stopServer();
        quiet({"ip", "link", "delete", name_});
        quiet({"ip", "netns", "delete", name_});
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ok() const { return ok_; }
    const std::string& inside() const { return inside_; }

    // The web server on this host; started once it says where it listens.
    bool startServer(const std::vector<std::string>& options, const std::string& logPath)
    {
        log_ = logPath;
        std::vector<std::string> argv = {"ip", "netns", "exec", name_, TAMOVOX_WEB_SERVER_BINARY, "--address", inside_, "--port",
                                         std::to_string(kWebPort), "--trusted-proxy", outside_};
        argv.insert(argv.end(), options.begin(), options.end());
        server_ = spawnProgram(argv, {}, logPath);
        return waitForOutput(server_, "listening on https://", 30000) && alive(server_);
    }
    void killServer()
    {
        ::kill(server_.pid, SIGKILL);
        waitExit(server_, 30000);
    }
    void stopServer()
    {
        if (server_.pid > 0)
            stop(server_);
    }
    std::string log() const { return readFile(log_); }
    // A request straight to this host's server, as nginx would send it for client.
    HttpsReply call(const std::string& path, const std::string& caFile, const std::string& client,
                    const std::string* body = nullptr, const std::string& type = {}) const
    {
        HttpsCall request("https://localhost:" + std::to_string(kWebPort) + path, caFile);
        request.resolve = "localhost:" + std::to_string(kWebPort) + ":" + inside_;
        request.headers.push_back("X-Real-IP: " + client);
        request.body = body;
        if (!type.empty())
            request.headers.push_back("Content-Type: " + type);
        return httpsRequest(request);
    }

private:
    std::string name_;
    std::string outside_;
    std::string inside_;
    bool ok_ = false;
    Child server_;
    std::string log_;
};

// A voice server's login stream (its --login-stream): a stream socket, since the web servers in
// other network namespaces cannot be answered at their datagram sockets' abstract addresses. It
// answers each line at once, always, as the real one does, keeping the fresh logins (those told
// again carry their age).
class AnsweringVoice {
public:
    explicit AnsweringVoice(std::string path) : path_(std::move(path))
    {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener_, 8) == 0;
        if (bound_)
            thread_ = std::thread([this] { serve(); });
    }
    ~AnsweringVoice()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            close(listener_);
        unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }
    bool heard(const std::string& line)
    {
        std::lock_guard guard(lock_);
        return std::find(fresh_.begin(), fresh_.end(), line) != fresh_.end();
    }

private:
    void serve()
    {
        std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
        std::vector<std::string> pending = {""};
        while (!stopping_) {
            if (poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            for (std::size_t i = fds.size(); i-- > 1;) {
                if (!fds[i].revents)
                    continue;
                char bytes[512];
                const ssize_t n = recv(fds[i].fd, bytes, sizeof bytes, 0);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                pending[i].append(bytes, static_cast<std::size_t>(n));
                for (std::size_t end; (end = pending[i].find('\n')) != std::string::npos;) {
                    const std::string line = pending[i].substr(0, end + 1);
                    pending[i].erase(0, end + 1);
                    send(fds[i].fd, "ok\n", 3, MSG_NOSIGNAL);
                    if (std::count(line.begin(), line.end(), ' ') == 2) {
                        std::lock_guard guard(lock_);
                        fresh_.push_back(line);
                    }
                }
            }
            if (fds[0].revents & POLLIN) {
                const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer >= 0) {
                    fds.push_back({peer, POLLIN, 0});
                    pending.emplace_back();
                }
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i)
            close(fds[i].fd);
    }

    std::string path_;
    int listener_ = -1;
    bool bound_ = false;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<std::string> fresh_;
    std::thread thread_;
};

TEST(TwoHosts, WhatOneInstanceStoresTheOtherAnswersAndAKilledOneIsPassedOver)
{
    ASSERT_EQ(access(kNginx, X_OK), 0) << "nginx is installed by tools/deps.sh";
    ASSERT_EQ(geteuid(), 0u) << "network namespaces need root";
    PostgresServer postgres;
    ASSERT_TRUE(postgres.started()) << postgres.why();
    const std::string database = postgres.freshDatabase();  // its Unix socket: a path, seen from every namespace
    ASSERT_FALSE(database.empty()) << postgres.why();

    QTemporaryDir folder;
    const std::string prefix = folder.path().toStdString();
    ASSERT_EQ(chmod(prefix.c_str(), 0755), 0);  // nginx's workers write under it
    const std::string cert = prefix + "/cert.pem";
    const std::string key = prefix + "/key.pem";
    ASSERT_EQ(runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
                          "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout", key, "-out", cert},
                         {}, prefix + "/openssl.log"),
              0)
        << readFile(prefix + "/openssl.log");

    Subnet subnet;
    ASSERT_FALSE(subnet.prefix().empty());
    std::unique_ptr<Host> hosts[2] = {std::make_unique<Host>(subnet.prefix(), 0), std::make_unique<Host>(subnet.prefix(), 1)};
    ASSERT_TRUE(hosts[0]->ok() && hosts[1]->ok()) << "ip netns / veth set-up failed";
    std::unique_ptr<AnsweringVoice> voices[2];
    for (int i = 0; i < 2; ++i) {
        voices[i] = std::make_unique<AnsweringVoice>(prefix + "/voice" + std::to_string(i) + ".ctl");
        ASSERT_TRUE(voices[i]->bound());
        ASSERT_TRUE(hosts[i]->startServer({"--data", prefix + "/data" + std::to_string(i), "--database", database, "--cert", cert,
                                           "--key", key, "--enrol", "open", "--voice-control", voices[i]->path()},
                                          prefix + "/web" + std::to_string(i) + ".log"))
            << hosts[i]->log();
    }

    LoopbackAddress client(std::vector<int>{});
    LoopbackAddress site(std::vector<int>{});
    ASSERT_FALSE(client.text().empty() || site.text().empty());

    // Enrolled through the first, looked up through the second, from another address than the
    // one that goes through nginx below (so that only the database knows that login).
    const std::string elsewhere = "198.51.100.7";
    const std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"machine_id\"\r\n\r\n" + std::string(kMachine) +
                             "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nRené\r\n--XyZ--\r\n";
    const HttpsReply enrolled = hosts[0]->call("/inscription", cert, client.text(), &form, "multipart/form-data; boundary=XyZ");
    ASSERT_EQ(enrolled.status, 200) << enrolled.body << hosts[0]->log();
    const HttpsReply found = hosts[1]->call(lookupPath(kMachine), cert, elsewhere);
    ASSERT_EQ(found.status, 200) << found.body << hosts[1]->log();
    EXPECT_EQ(found.body.substr(34, 5), "20001");
    EXPECT_TRUE(waitUntil([&] { return voices[1]->heard("login " + elsewhere + " 20001\n"); }, 10000));

    // nginx with the deployed site, its two servers the two hosts.
    bool edited = false;
    const std::string siteConfig =
        replaced(readFile(TAMOVOX_TWO_HOSTS_SITE),
                 {{"listen 443 ssl", "listen " + site.text() + ":" + std::to_string(kNginxPort) + " ssl"},
                  {"listen [::]:443 ssl;", ""},
                  {"/etc/letsencrypt/live/vox.example.org/fullchain.pem", cert},
                  {"/etc/letsencrypt/live/vox.example.org/privkey.pem", key},
                  {"/etc/nginx/tamovox-web-cert.pem", cert},
                  {"/var/log/nginx/", ""},
                  {"192.0.2.11:8443", hosts[0]->inside() + ":" + std::to_string(kWebPort)},
                  {"192.0.2.12:8443", hosts[1]->inside() + ":" + std::to_string(kWebPort)}},
                 edited);
    ASSERT_TRUE(edited) << "deploy/two-hosts/nginx-site.conf still has the values this test replaces";
    std::ofstream(prefix + "/nginx.conf") << "pid nginx.pid;\nerror_log error.log warn;\nevents { worker_connections 1024; }\n"
                                             "http {\n  access_log access.log;\n  client_body_temp_path body;\n"
                                             "  proxy_temp_path proxy;\n  fastcgi_temp_path fastcgi;\n  uwsgi_temp_path uwsgi;\n"
                                             "  scgi_temp_path scgi;\n  include site.conf;\n}\n";
    std::ofstream(prefix + "/site.conf") << siteConfig;
    Child nginx = spawnProgram({kNginx, "-p", prefix, "-e", "error.log", "-c", prefix + "/nginx.conf", "-g", "daemon off;"}, {},
                               prefix + "/nginx.out");
    const auto through = [&](const std::string& path, const std::string* body = nullptr) {
        HttpsCall call("https://localhost:" + std::to_string(kNginxPort) + path, cert);
        call.resolve = "localhost:" + std::to_string(kNginxPort) + ":" + site.text();
        call.sourceAddress = client.text();
        call.body = body;
        return httpsRequest(call);
    };
    ASSERT_TRUE(waitUntil([&] { return through("/installer.php").status == 200 || !alive(nginx); }, 20000))
        << readFile(prefix + "/error.log");

    // Which instance nginx gives this client: the one that tells its voice server of the login.
    ASSERT_EQ(through(lookupPath(kMachine)).status, 200);
    const std::string told = "login " + client.text() + " 20001\n";
    int chosen = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int i = 0; i < 2; ++i)
                if (voices[i]->heard(told))
                    chosen = i;
            return chosen >= 0;
        },
        10000))
        << hosts[0]->log() << hosts[1]->log();
    const int other = 1 - chosen;

    // The chosen one crashes. The colour is taken by the other, which never saw this address and
    // finds its login (answered by the dead one) in the database; then the lookup is answered by
    // it too.
    hosts[chosen]->killServer();
    const std::string blue = std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\xFF\0\0\0\x21\x4E\0\0", 20);
    const HttpsReply colour = through("/users/params.php", &blue);
    EXPECT_EQ(colour.status, 200) << colour.body << readFile(prefix + "/error.log") << hosts[other]->log();
    const HttpsReply lookup = through(lookupPath(kMachine));
    EXPECT_EQ(lookup.status, 200) << readFile(prefix + "/error.log");
    EXPECT_EQ(lookup.body.substr(34, 5), "20001");
    EXPECT_TRUE(waitUntil([&] { return voices[other]->heard(told); }, 10000)) << "told by the instance that answered";
    EXPECT_NE(through("/users/20001/params.xml").body.find("<BACKGROUND>FF0000</BACKGROUND>"), std::string::npos);

    EXPECT_EQ(stop(nginx), 0) << readFile(prefix + "/error.log");
}

}  // namespace
