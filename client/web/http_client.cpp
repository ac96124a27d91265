/*
 * Runs blocking libcurl GET and POST exchanges and writes each 200 body into one shared, lazily
 * allocated response buffer. httpGetPath and httpPost take a per-thread re-entrant ResponseHold on
 * the shared lock, then exchange configures a handle, and writeBody decides on the first chunk
 * whether to store or drop the body. Without a TransferControl an exchange has a fixed total
 * time-out. With one it runs through a multi handle in short polls, reports progress net of bytes
 * still queued in the kernel, and can be stopped from another thread. Results are classed as a
 * body, no content, cancelled or a transport failure.
 */
#include "http_client.h"

#include "client/core/config.h"
#include "client/core/lifecycle_log.h"
#include "client/core/shared_state.h"
#include "protocol/version.h"
#include "protocol/web_text.h"

#include <curl/curl.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace tamovox {

namespace {

// Nesting depth on this thread. Only the outermost hold locks and unlocks, so one thread can nest
// holds without locking itself out.
thread_local int t_responseHoldDepth = 0;

// Trusted in addition to an extra CA file: the system's hashed certificate folder.
constexpr const char* kSystemCertificateFolder = "/etc/ssl/certs";

const std::string& userAgent()
{
    // Built on first call; the string lives for the process, so the c_str pointer given to libcurl
    // stays valid.
    static const std::string agent = std::string("Tamo-Vox/") + kProjectVersion;
    return agent;
}

// State carried across the write callbacks of one exchange; total is the number of bytes stored so
// far.
struct BodySink {
    CURL* handle = nullptr;
    char* buffer = nullptr;
    std::size_t total = 0;
    bool statusKnown = false;
    bool keep = false;       // only a 200 body is stored
    bool overflowed = false;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    // The status is read once, on the first chunk: by the time body data arrives, the response
    // headers have been received.
    if (!sink->statusKnown) {
        long status = 0;
        curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
        sink->statusKnown = true;
        sink->keep = status == 200;
    }
    // Returning n tells libcurl the data was consumed; any other value aborts the transfer.
    if (!sink->keep)
        return n;  // read and dropped: a non-200 body is no content
    if (!storeBodyChunk(sink->buffer, kResponseBufferBytes, sink->total, data, n)) {
        sink->overflowed = true;
        // A return other than n makes libcurl fail with CURLE_WRITE_ERROR; exchange then uses
        // overflowed to keep the truncated body as a success.
        return 0;  // stops the transfer; what fitted is kept
    }
    return n;
}

// A long exchange's progress: what the caller hears of it, and its stop.
struct ProgressSink {
    TransferControl* control = nullptr;
    curl_socket_t socket = CURL_SOCKET_BAD;
    // Starts at the maximum, so the first report always differs and is passed on, even a report of
    // 0 of 0.
    std::uint64_t done = ~std::uint64_t{0};
    std::uint64_t total = 0;
};

// Of what went out, what is still queued in this machine's socket: the peer does not have it yet.
// On a slow uplink the queue holds megabytes, and counting them as sent would show a share done
// long before it is.
std::uint64_t queuedUnsent(curl_socket_t socket)
{
    int queued = 0;
    // An unknown socket or a failed ioctl counts as nothing queued, so progress then falls back to
    // the bytes handed to the socket.
    if (socket == CURL_SOCKET_BAD || ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::uint64_t>(queued);
}

// The transfer's socket, as it is made (the library names it only once a transfer is over).
int noteSocket(void* user, curl_socket_t socket, curlsocktype)
{
    // The most recently created socket is kept; CURL_SOCKOPT_OK lets the connection go ahead.
    static_cast<ProgressSink*>(user)->socket = socket;
    return CURL_SOCKOPT_OK;
}

int transferProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow)
{
    auto* sink = static_cast<ProgressSink*>(user);
    // Checked here too, so a stop also ends a transfer that is in libcurl's own loop.
    if (sink->control->stop)
        return 1;  // the exchange ends with CURLE_ABORTED_BY_CALLBACK
    std::uint64_t done = 0, total = 0;
    if (upTotal > 0) {
        total = static_cast<std::uint64_t>(upTotal);
        const auto out = static_cast<std::uint64_t>(upNow);
        const std::uint64_t queued = queuedUnsent(sink->socket);
        // For example: upTotal 10,000,000, upNow 6,000,000 and 1,500,000 still queued report
        // 4,500,000 done. A queue larger than upNow reports 0.
        done = out > queued ? out - queued : 0;
    } else {
        total = downTotal > 0 ? static_cast<std::uint64_t>(downTotal) : 0;
        done = static_cast<std::uint64_t>(downNow);
    }
    // The callback runs only when a value changed and a callback is set.
    if ((done != sink->done || total != sink->total) && sink->control->progress) {
        sink->done = done;
        sink->total = total;
        sink->control->progress(done, total);
    }
    return 0;
}

// Runs the transfer to its end; with a control, in steps short enough to see a stop asked at once
// even while nothing moves on the wire.
CURLcode perform(CURL* handle, TransferControl* control)
{
    // Without a control, one blocking call, bounded by the total time-out set in exchange.
    if (!control)
        return curl_easy_perform(handle);
    CURLM* multi = curl_multi_init();
    if (!multi || curl_multi_add_handle(multi, handle) != CURLM_OK) {
        curl_multi_cleanup(multi);
        // Failing to set up the multi handle is reported as CURLE_OUT_OF_MEMORY, which becomes a
        // Transport error.
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            // A multi-interface error is mapped to CURLE_SEND_ERROR, which transportFailureText
            // shows as a broken connection.
            result = CURLE_SEND_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            // Drains every message. With one handle there is at most one DONE message, and it
            // carries the transfer's result.
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            break;
        }
        // Checked between steps, so a stop takes effect even while nothing moves; it gives the
        // same code as the progress callback's abort.
        if (control->stop) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Waits at most kCancelCheckMs, or less when there is activity on the sockets.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(kCancelCheckMs), nullptr);
    }
    // The handle is removed before the multi handle is freed, so exchange can still query and
    // clean it up.
    curl_multi_remove_handle(multi, handle);
    curl_multi_cleanup(multi);
    return result;
}

void initialiseCurlOnce()
{
    static std::once_flag once;
    // call_once runs the global initialisation exactly once, even when several threads start
    // exchanges together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class Verb { Get, Post };

// One exchange from handle to close.
HttpResult exchange(Verb verb, std::string_view path, const std::uint8_t* body, std::size_t length,
                    TransferControl* control)
{
    initialiseCurlOnce();
    HttpResult result;
    char* buffer = responseBuffer();
    // Without a buffer, no handle is created and the result is NoHandle.
    CURL* handle = buffer ? curl_easy_init() : nullptr;
    if (!handle) {
        result.error = HttpError::NoHandle;
        return result;
    }
    const std::string url = webBaseUrl() + escapeRequestPath(path);
    BodySink sink;
    sink.handle = handle;
    sink.buffer = buffer;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent().c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // worker threads must not get SIGALRM
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    ProgressSink progress{control};
    if (control) {
        // A long exchange fails when it stays under 1000 bytes a second for 20 seconds, instead of
        // having a total limit.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, transferProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progress);
        // Progress reporting is off by default in libcurl; without this line transferProgress
        // would never be called.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, noteSocket);
        curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &progress);
    } else {
        // A short exchange must finish within 10 seconds, body included.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kExchangeTimeoutMs);
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // Level 2 requires the certificate to name the host in the URL.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,http");
    // An extra CA (the local server's own certificate) next to the system store: OpenSSL loads
    // both the file and the hashed folder.
    if (const std::string& caFile = config().caFile; !caFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, kSystemCertificateFolder);
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_slist* headers = nullptr;
    if (verb == Verb::Post) {
        headers = curl_slist_append(headers, "Content-Type: multipart/form-data");
        // The empty Expect header stops libcurl from waiting for a 100-continue before sending a
        // large body.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body);
        // The size is set explicitly, so zero bytes in a binary body count. libcurl does not copy
        // POSTFIELDS, so body must outlive the perform call.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    }
    const CURLcode code = perform(handle, control);
    long status = -1;
    // A status of 0 means no response came back, so it is stored as -1 like a failed query.
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0)
        status = -1;
    result.status = status;
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.overflowed)) {
        // A completed transfer whose status was not 200 reports a length of 0, which hasBody
        // treats as no content.
        result.bodyLength = sink.keep ? sink.total : 0;
        terminateBody(buffer, kResponseBufferBytes, result.bodyLength);
    } else if (code == CURLE_ABORTED_BY_CALLBACK && control && control->stop) {
        result.error = HttpError::Cancelled;
    } else {
        result.error = HttpError::Transport;
        result.transportCode = code;
        if (verb == Verb::Post)
            logDiagnostic(std::string("Erreur curl_easy_perform: ") + curl_easy_strerror(code));
    }
    // The header list must outlive the transfer, so it is freed only after perform has returned.
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return result;
}

}  // namespace

ResponseHold::ResponseHold()
{
    // Depth goes from 0 to 1 only on the outermost hold, and only then is the lock taken.
    if (t_responseHoldDepth++ == 0)
        shared().web.responseLock.lock();
}

ResponseHold::~ResponseHold()
{
    if (--t_responseHoldDepth == 0)
        shared().web.responseLock.unlock();
}

char* responseBuffer()
{
    static std::once_flag once;
    // One allocation, zero-filled, with one byte more than the largest body for the terminator.
    // With nothrow, a failed allocation leaves the pointer null, and exchange then reports
    // NoHandle.
    std::call_once(once, [] {
        if (!shared().web.responseBuffer)
            shared().web.responseBuffer = new (std::nothrow) char[kResponseBufferBytes + 1]();
    });
    return shared().web.responseBuffer;
}

std::string webBaseUrl()
{
    return config().webUrl;
}

// Counts 0 to 3 give green, 4 to 7 give blue.
Lamp webLampStateFor(int count) { return count < 4 ? Lamp::Green : Lamp::Blue; }
// Wraps after 8 exchanges: 7 is followed by 0.
int nextWebLampCount(int count) { return count + 1 >= 8 ? 0 : count + 1; }

void updateWebLamp(WebLampCounter counter)
{
    std::atomic<int>& count = shared().web.webLampCount[static_cast<int>(counter)];
    const int before = count.load(std::memory_order_relaxed);
    // The lamp shows the state of the count before it advances: a count of 3 shows green and
    // stores 4, so the next call shows blue.
    shared().lamps.https = webLampStateFor(before);
    count.store(nextWebLampCount(before), std::memory_order_relaxed);
}

bool storeBodyChunk(char* buffer, std::size_t capacity, std::size_t& total, const char* chunk, std::size_t n)
{
    // Written as capacity - total, which cannot underflow while total stays within capacity. With
    // capacity 100, total 90 and n 11, the chunk is refused and nothing is copied.
    if (n > capacity - total)
        return false;
    std::memcpy(buffer + total, chunk, n);
    total += n;
    return true;
}

void terminateBody(char* buffer, std::size_t capacity, std::size_t total)
{
    // The buffer has one byte more than the largest body, so every body is terminated.
    if (total <= capacity)
        buffer[total] = '\0';
}

HttpResult httpGetPath(std::string_view path, WebLampCounter counter, TransferControl* control)
{
    // The hold covers the lamp update and the exchange and ends at return. A caller that then
    // reads the body must take its own hold, as fetchAccount does.
    ResponseHold hold;
    updateWebLamp(counter);
    return exchange(Verb::Get, path, nullptr, 0, control);
}

HttpResult httpGet(std::string_view base, int number, int kind, TransferControl* control)
{
    return httpGetPath(buildImagePath(base, number, kind), WebLampCounter::HttpGet, control);
}

HttpResult httpPost(std::string_view path, const std::uint8_t* body, std::size_t length, TransferControl* control)
{
    ResponseHold hold;
    // Unlike a GET, a POST leaves the web lamp unchanged.
    return exchange(Verb::Post, path, body, length, control);
}

std::string transportFailureText(int transportCode)
{
    switch (static_cast<CURLcode>(transportCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "serveur introuvable";
    case CURLE_COULDNT_CONNECT: return "serveur injoignable";
    case CURLE_OPERATION_TIMEDOUT: return "connexion trop lente ou interrompue";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return "connexion sécurisée impossible";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return "connexion coupée";
    // Any code not listed is shown by its number.
    default: return "erreur réseau (" + std::to_string(transportCode) + ")";
    }
}

}  // namespace tamovox
