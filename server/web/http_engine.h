// The web server's HTTPS side on GNU libmicrohttpd: a pool of epoll threads reads the requests,
// GnuTLS speaks TLS 1.2 and 1.3 with AEAD suites only, and every connection is bounded: how many
// in all and from one address, how long its handshake and headers may take however slowly the
// bytes come, how long the exchange may take and the connection stay idle, how much memory its
// headers may hold, and how large its body may grow, chunked or not, as the screening says.
// Bodies are charged to a memory budget as their bytes come, with a share per address, and
// replies while they are being sent, a buffer shared by many replies once (memory_budgets.h).
// Requests reach the routing as plain values.
//
// Threads: the pool's threads run the handlers (several at once); one more thread shuts down the
// connections past their deadline.
#pragma once

#include "connection_deadlines.h"
#include "http_exchange.h"
#include "memory_budgets.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct MHD_Daemon;
struct MHD_Connection;

namespace tamovox::web {

struct EngineLimits {
    unsigned threads = 4;
    unsigned connections = 1000;
    unsigned connectionsPerAddress = 32;   // 0: no limit (behind a proxy, every peer is the proxy)
    unsigned headerSeconds = 10;           // handshake and headers, from the start or the last exchange
    unsigned requestSeconds = 120;         // body in and reply out, from the end of the headers
    unsigned idleSeconds = 15;             // without a byte either way
    std::size_t connectionMemory = 32 * 1024;
    std::size_t bodyMemory = 256u * 1024 * 1024;  // every body being read, together
    std::size_t bodyMemoryPerAddress = 32u * 1024 * 1024;  // the bodies one address sends at once
    std::size_t replyMemory = 128u * 1024 * 1024;  // every reply being sent, a shared buffer once
};

struct EngineSettings {
    std::string address = "127.0.0.1";
    int port = 0;                  // 0: any free port
    std::string certificatePem;
    std::string keyPem;
    EngineLimits limits;
    // Requests from this peer carry the client's address in X-Real-IP (a reverse proxy).
    std::optional<std::uint32_t> trustedProxy;
};

struct EngineHandlers {
    std::function<Screening(const HttpRequest&)> screen;
    std::function<HttpResponse(const HttpRequest&)> respond;
    std::function<void(const std::string&)> log;  // one line, unescaped
};

// GnuTLS priorities: TLS 1.2 and 1.3, ECDHE, AES-GCM and ChaCha20-Poly1305 only.
extern const char* const kTlsPriorities;

class HttpEngine {
public:
    HttpEngine() = default;
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    // Listens and serves on the pool's threads; empty on success, else why not.
    std::string start(const EngineSettings& settings, EngineHandlers handlers);
    int port() const { return port_; }
    void stop();

    struct Exchange;  // one request's state, between the engine's callbacks

private:
    friend struct EngineCallbacks;
    void reap();
    struct ReplyHold;

    EngineSettings settings_;
    EngineHandlers handlers_;
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
    std::unique_ptr<BodyBudget> bodies_;
    std::unique_ptr<ReplyBudget> replies_;

    std::mutex deadlineLock_;
    std::optional<ConnectionDeadlines> deadlines_;
    std::condition_variable reaperWake_;
    bool stopping_ = false;
    std::thread reaper_;
};

}  // namespace tamovox::web
