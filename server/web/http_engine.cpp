/*
 * Serves HTTPS through libmicrohttpd. start opens the IPv4 listening socket itself, starts the
 * daemon on it with TLS from in-memory PEM, then starts a reaper thread. For each request
 * EngineCallbacks::onRequest builds an HttpRequest from the headers, lets handlers_.screen set a
 * body limit or a refusal, collects the body under a BodyBudget charged to the client address, and
 * queues the reply from handlers_.respond under a ReplyBudget; onCompleted returns the body
 * charge, restarts the header deadline and logs one line. ConnectionDeadlines, behind
 * deadlineLock_, is fed by these callbacks and polled by reap; stop ends the reaper, then the
 * daemon.
 */
#include "http_engine.h"

#include "access_rules.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace tamovox::web {

// A GnuTLS priority string: TLS 1.2 and 1.3 only, AES-GCM or ChaCha20-Poly1305 AEAD ciphers, ECDHE
// key exchange, and the server's order of preference.
const char* const kTlsPriorities =
    "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:%SERVER_PRECEDENCE";

// One per request, kept in the library's per-request state pointer from the first onRequest call
// until onCompleted deletes it.
struct HttpEngine::Exchange {
    HttpRequest request;
    // Set by the screening; 0 sends a refusal at once, and otherwise any body byte closes the
    // connection.
    std::size_t bodyLimit = 0;
    std::size_t bodyExpected = 0;  // the body's limit, or its declared length when smaller
    std::size_t bodyCharged = 0;   // taken from the engine's body budget: what the body set aside
    std::optional<HttpResponse> deferred;  // a refusal given once the body is read and dropped
    std::size_t droppedBytes = 0;          // of that body
    // True once a reply was queued; body pieces arriving after that are consumed and ignored.
    bool answered = false;
    int status = 0;
    std::size_t replyBytes = 0;
    const char* closedBecause = nullptr;   // why the connection was closed without a reply
};

// A reply's bytes and what keeps them alive, until the library has sent the last of them.
struct HttpEngine::ReplyHold {
    HttpEngine* engine;
    // Keeps either the shared body or a moved-in copy of the text alive, while bytes is the key
    // under which the reply budget counts them.
    std::shared_ptr<const void> owner;
    const void* bytes;
    std::size_t size;
};

namespace {

// The least set aside when a body first grows, unless its expected size is smaller: 64 KiB, that
// is 65,536 bytes.
constexpr std::size_t kFirstBodyPiece = 64 * 1024;
// Static storage, so the library can send it as MHD_RESPMEM_PERSISTENT without a copy or a budget
// charge.
constexpr char kBusy[] = "the server is busy, try again\n";

std::int64_t nowMs()
{
    // A steady clock, so a change of the wall clock neither hastens nor delays a deadline.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The connection's address is its key in the deadline table between its start and close
// notifications.
std::uintptr_t idOf(MHD_Connection* connection) { return reinterpret_cast<std::uintptr_t>(connection); }

MHD_Result collect(void* target, MHD_ValueKind, const char* key, const char* value)
{
    // A null key or value becomes an empty text, and MHD_YES keeps the iteration going.
    static_cast<NamedValues*>(target)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

std::uint32_t peerAddress(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // Returns 0 when the peer is unknown or not IPv4; otherwise the address comes back in host
    // byte order.
    if (!info || !info->client_addr || info->client_addr->sa_family != AF_INET)
        return 0;
    sockaddr_in address{};
    std::memcpy(&address, info->client_addr, sizeof address);
    return ntohl(address.sin_addr.s_addr);
}

std::string openListener(const std::string& text, int port, int& fd, int& bound)
{
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return "--address " + text + " is not an IPv4 address";
    // The socket is made here rather than by the library so getsockname can report the port
    // actually bound: port 0 lets the kernel pick one, and bound receives it.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr = address;
    self.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof self;
    // SO_REUSEADDR lets a restart bind while earlier connections still sit in TIME_WAIT.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 || ::listen(fd, 1024) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
        // errno is read before close can overwrite it.
        const std::string error = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return "cannot listen on " + text + ":" + std::to_string(port) + ": " + error;
    }
    bound = ntohs(self.sin_port);
    return {};
}

const char* terminationReason(MHD_RequestTerminationCode code)
{
    switch (code) {
    // nullptr marks a normal end, which onCompleted logs as status and size.
    case MHD_REQUEST_TERMINATED_COMPLETED_OK: return nullptr;
    case MHD_REQUEST_TERMINATED_WITH_ERROR: return "connection error";
    case MHD_REQUEST_TERMINATED_TIMEOUT_REACHED: return "idle too long";
    case MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN: return "server stopping";
    case MHD_REQUEST_TERMINATED_READ_ERROR: return "closed by the client";
    case MHD_REQUEST_TERMINATED_CLIENT_ABORT: return "closed by the client";
    }
    return "closed";
}

}  // namespace

// libmicrohttpd's callbacks, with the engine as their closure.
struct EngineCallbacks {
    // The library's free callback for a reply buffer; answer also calls it directly when the
    // response cannot be built, so a failed build still returns the budget charge.
    static void releaseReply(void* cls)
    {
        auto* hold = static_cast<HttpEngine::ReplyHold*>(cls);
        hold->engine->replies_->release(hold->bytes);
        delete hold;
    }

    // Queues the reply; its bytes stay charged to the reply budget until the last is sent.
    static MHD_Result answer(HttpEngine& engine, MHD_Connection* connection, HttpEngine::Exchange& exchange,
                             HttpResponse reply)
    {
        // A sharedBody is shared as it is, while a plain body is moved into a new shared string,
        // so either way the hold owns what bytes points at.
        auto* hold = new HttpEngine::ReplyHold{&engine, reply.sharedBody, nullptr, 0};
        if (reply.sharedBody) {
            hold->bytes = reply.sharedBody->data();
            hold->size = reply.sharedBody->size();
        } else {
            auto text = std::make_shared<const std::string>(std::move(reply.body));
            hold->bytes = text->data();
            hold->size = text->size();
            hold->owner = std::move(text);
        }
        std::size_t size = hold->size;
        MHD_Response* response = nullptr;
        // The bytes stay charged from here until releaseReply. When the budget refuses, the reply
        // becomes a 503 carrying the static busy text of 30 bytes, and the closing reason is
        // recorded for the log.
        if (engine.replies_->hold(hold->bytes, size)) {
            response = MHD_create_response_from_buffer_with_free_callback_cls(size, const_cast<void*>(hold->bytes),
                                                                              &EngineCallbacks::releaseReply, hold);
            if (!response) {
                releaseReply(hold);
                return MHD_NO;
            }
        } else {
            delete hold;
            reply = HttpResponse(503, "text/plain; charset=utf-8", {});
            size = sizeof kBusy - 1;
            exchange.closedBecause = "reply memory budget spent";
            response = MHD_create_response_from_buffer(sizeof kBusy - 1, const_cast<char*>(kBusy), MHD_RESPMEM_PERSISTENT);
            if (!response)
                return MHD_NO;
        }
        if (!reply.contentType.empty())
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
        if (reply.close)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
        // Destroying drops only this reference; the queued response stays with the library until
        // it has been sent.
        MHD_destroy_response(response);
        // answered follows only a successful queue.
        exchange.answered = queued == MHD_YES;
        exchange.status = reply.status;
        exchange.replyBytes = size;
        return queued;
    }

    // Sets aside room for n more body bytes, charged to the client's address: false when the
    // budget or the address's share would pass.
    static bool makeRoom(HttpEngine& engine, HttpEngine::Exchange& exchange, std::size_t n)
    {
        std::vector<std::uint8_t>& body = exchange.request.body;
        if (body.size() + n <= body.capacity())
            return true;
        // Doubling, within what the body may reach: what is set aside is at most twice what came.
        const std::size_t grown = std::max({body.size() + n, 2 * body.capacity(), kFirstBodyPiece});
        // With a declared 200,000-byte body arriving in 1,000-byte pieces, the first piece
        // reserves 65,536 bytes and the piece past that 131,072 (charging 65,536 more). The next
        // reserves 200,000 (charging 68,928), and nothing more is charged after that. Without a
        // declared length, bodyExpected is the limit, which caps the doubling.
        const std::size_t wanted = std::max(body.size() + n, std::min(grown, exchange.bodyExpected));
        const std::size_t extra = wanted - body.capacity();
        if (!engine.bodies_->charge(exchange.request.client, extra))
            return false;
        exchange.bodyCharged += extra;
        body.reserve(wanted);
        return true;
    }

    // Headers in: the request as a value, screened; the body follows in pieces, then the reply.
    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char*, const char* upload, std::size_t* uploadSize, void** state)
    {
        HttpEngine& engine = *static_cast<HttpEngine*>(cls);
        auto* exchange = static_cast<HttpEngine::Exchange*>(*state);
        // The first call brings only the headers; later calls bring body pieces, and a final call
        // with *uploadSize 0 asks for the reply.
        if (!exchange) {
            exchange = new HttpEngine::Exchange;
            *state = exchange;
            {
                std::lock_guard guard(engine.deadlineLock_);
                // The headers are in, so the deadline moves from header time to request time.
                engine.deadlines_->headersIn(idOf(connection), nowMs());
            }
            HttpRequest& request = exchange->request;
            request.method = method ? method : "";
            request.path = url ? url : "";
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect, &request.query);
            MHD_get_connection_values(connection, MHD_HEADER_KIND, collect, &request.headers);
            request.client = peerAddress(connection);
            // Only connections from the configured proxy take X-Real-IP as the client, so the body
            // budget charges the address it names; without a usable header the request is refused
            // with 400.
            if (engine.settings_.trustedProxy && request.client == *engine.settings_.trustedProxy) {
                const std::string* forwarded = findHeader(request, "X-Real-IP");
                if (!forwarded || !parseIpv4(trimBlanks(*forwarded), request.client))
                    return answer(engine, connection, *exchange, {400, "text/plain; charset=utf-8", "the proxy gave no client address\n"});
            }
            const Screening screening = engine.handlers_.screen(request);
            exchange->bodyLimit = screening.bodyLimit;
            if (screening.refusal) {
                // A refusal that still lets the body in (who asks, how often) is given once the
                // body is read and dropped, so a client that sends it without waiting sees it;
                // any other, or one to a client that waits for "100 Continue", is given at once.
                const std::string* length = findHeader(request, "Content-Length");
                // A body counts as coming when Transfer-Encoding is present or Content-Length is
                // anything but "0".
                const bool body = findHeader(request, "Transfer-Encoding") || (length && trimBlanks(*length) != "0");
                if (screening.bodyLimit == 0 || !body || findHeader(request, "Expect"))
                    return answer(engine, connection, *exchange, *screening.refusal);
                // The refusal waits while later calls drain the body into droppedBytes; the final
                // call sends it.
                exchange->deferred = screening.refusal;
                return MHD_YES;
            }
            exchange->bodyExpected = exchange->bodyLimit;
            if (const std::string* length = findHeader(request, "Content-Length")) {
                // Nothing is set aside for a declared length: a body is charged as it comes. A
                // length that could not fit now is told at once, rather than cut off halfway.
                exchange->bodyExpected = std::min<std::size_t>(exchange->bodyLimit, std::strtoull(length->c_str(), nullptr, 10));
                if (!engine.bodies_->fits(request.client, exchange->bodyExpected))
                    return answer(engine, connection, *exchange, {503, "text/plain; charset=utf-8", kBusy});
            }
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            const std::size_t n = *uploadSize;
            *uploadSize = 0;
            if (exchange->answered)
                return MHD_YES;  // the reply went out early; the rest is not read
            // A deferred refusal counts dropped bytes, otherwise the kept body: with a limit of
            // 1,000, 900 bytes held and a 200-byte piece make 1,100, which closes the connection.
            const std::size_t received = (exchange->deferred ? exchange->droppedBytes : exchange->request.body.size()) + n;
            if (received > exchange->bodyLimit) {
                // Nothing past the limit is kept, chunked or not; the connection closes (this
                // version of the library takes no reply in the middle of a body).
                exchange->closedBecause = "body larger than allowed";
                // Freeing the bytes now does not return their charge; that waits for onCompleted
                // to release bodyCharged.
                exchange->request.body = {};
                return MHD_NO;
            }
            if (exchange->deferred) {
                exchange->droppedBytes = received;
                return MHD_YES;
            }
            if (!makeRoom(engine, *exchange, n)) {
                exchange->closedBecause = "body memory budget spent, for this address or for all";
                exchange->request.body = {};
                return MHD_NO;
            }
            exchange->request.body.insert(exchange->request.body.end(), upload, upload + n);
            return MHD_YES;
        }
        // The final call: an early reply stands, a deferred refusal goes out now, and otherwise
        // the handlers answer the complete request.
        if (exchange->answered)
            return MHD_YES;
        if (exchange->deferred)
            return answer(engine, connection, *exchange, *exchange->deferred);
        return answer(engine, connection, *exchange, engine.handlers_.respond(exchange->request));
    }

    static void onCompleted(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode code)
    {
        HttpEngine& engine = *static_cast<HttpEngine*>(cls);
        auto* exchange = static_cast<HttpEngine::Exchange*>(*state);
        if (!exchange)
            return;
        *state = nullptr;
        // Returns everything makeRoom charged for this body, whether or not the body was kept.
        engine.bodies_->release(exchange->request.client, exchange->bodyCharged);
        {
            std::lock_guard guard(engine.deadlineLock_);
            // The connection goes back to header time for its next request.
            engine.deadlines_->exchangeDone(idOf(connection), nowMs());
        }
        const HttpRequest& request = exchange->request;
        std::string line = formatIpv4(request.client) + " " + request.method + " " + request.path + " -> ";
        const char* reason = exchange->closedBecause ? exchange->closedBecause : terminationReason(code);
        if (exchange->answered && !reason)
            line += std::to_string(exchange->status) + " (" + std::to_string(exchange->replyBytes) + " bytes)";
        else
            line += (exchange->answered ? std::to_string(exchange->status) + ", " : std::string("no reply, ")) + reason;
        engine.handlers_.log(line);
        delete exchange;
    }

    static void onConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
    {
        HttpEngine& engine = *static_cast<HttpEngine*>(cls);
        std::lock_guard guard(engine.deadlineLock_);
        // Without descriptor info no entry is made, and the later headersIn and exchangeDone calls
        // for that id change nothing.
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info)
                engine.deadlines_->opened(idOf(connection), info->connect_fd, nowMs());
        } else {
            engine.deadlines_->closed(idOf(connection));
        }
    }

    static void onLibraryMessage(void* cls, const char* format, va_list arguments)
    {
        char text[512];
        // Messages are cut at 511 characters and lose trailing newlines, so each becomes a single
        // log line.
        std::vsnprintf(text, sizeof text, format, arguments);
        std::size_t n = std::strlen(text);
        while (n > 0 && text[n - 1] == '\n')
            text[--n] = '\0';
        static_cast<HttpEngine*>(cls)->handlers_.log(std::string("http: ") + text);
    }
};

std::string HttpEngine::start(const EngineSettings& settings, EngineHandlers handlers)
{
    // Settings and handlers are stored before the daemon starts, because every callback reaches
    // them through this.
    settings_ = settings;
    handlers_ = std::move(handlers);
    const EngineLimits& limits = settings_.limits;
    // Seconds become milliseconds for ConnectionDeadlines: 10 header seconds give 10,000.
    deadlines_.emplace(static_cast<std::int64_t>(limits.headerSeconds) * 1000, static_cast<std::int64_t>(limits.requestSeconds) * 1000);
    bodies_ = std::make_unique<BodyBudget>(limits.bodyMemory, limits.bodyMemoryPerAddress);
    replies_ = std::make_unique<ReplyBudget>(limits.replyMemory);
    int listenFd = -1;
    if (std::string error = openListener(settings_.address, settings_.port, listenFd, port_); !error.empty())
        return error;
    // The internal thread pool may run callbacks on several threads at once, which is why the
    // deadline table sits behind deadlineLock_.
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TLS | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &EngineCallbacks::onRequest,
        this, MHD_OPTION_EXTERNAL_LOGGER, &EngineCallbacks::onLibraryMessage, this, MHD_OPTION_LISTEN_SOCKET, listenFd, MHD_OPTION_THREAD_POOL_SIZE, limits.threads,
        MHD_OPTION_CONNECTION_LIMIT, limits.connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.connectionsPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, limits.idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory,
        MHD_OPTION_HTTPS_MEM_CERT, settings_.certificatePem.c_str(), MHD_OPTION_HTTPS_MEM_KEY, settings_.keyPem.c_str(),
        MHD_OPTION_HTTPS_PRIORITIES, kTlsPriorities, MHD_OPTION_NOTIFY_COMPLETED, &EngineCallbacks::onCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &EngineCallbacks::onConnection, this, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1,
        MHD_OPTION_END);
    if (!daemon_) {
        ::close(listenFd);
        return "cannot start HTTPS on " + settings_.address + ":" + std::to_string(port_) +
               " (certificate and key readable PEM?)";
    }
    reaper_ = std::thread([this] { reap(); });
    return {};
}

void HttpEngine::reap()
{
    std::unique_lock guard(deadlineLock_);
    while (!stopping_) {
        // Wakes every 250 ms, or at once when stop notifies.
        reaperWake_.wait_for(guard, std::chrono::milliseconds(250));
        // Under the lock: a connection leaves the table before its socket is closed, so every
        // descriptor named here is still that connection's.
        const std::vector<int> overdue = deadlines_->overdue(nowMs());
        for (const int fd : overdue)
            ::shutdown(fd, SHUT_RDWR);
        if (!overdue.empty()) {
            // The lock is dropped while logging, so callbacks waiting on deadlineLock_ are not
            // held up by the log handler.
            guard.unlock();
            handlers_.log("closed " + std::to_string(overdue.size()) + " connections past their deadline");
            guard.lock();
        }
    }
}

void HttpEngine::stop()
{
    // The joinable check lets stop run again, as the destructor does after an explicit stop.
    if (reaper_.joinable()) {
        {
            std::lock_guard guard(deadlineLock_);
            // Set under the lock, so the reaper cannot miss it between its check and its wait.
            stopping_ = true;
        }
        reaperWake_.notify_one();
        reaper_.join();
    }
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

HttpEngine::~HttpEngine() { stop(); }

}  // namespace tamovox::web
