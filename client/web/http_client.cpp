#include "http_client.h"

#include "client/core/config.h"
#include "client/core/lifecycle_log.h"
#include "client/core/shared_state.h"
#include "protocol/version.h"
#include "protocol/web_text.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace tamovox {

namespace {

thread_local int t_responseHoldDepth = 0;

// Trusted in addition to an extra CA file: the system's hashed certificate folder.
constexpr const char* kSystemCertificateFolder = "/etc/ssl/certs";

const std::string& userAgent()
{
    static const std::string agent = std::string("Tamo-Vox/") + kProjectVersion;
    return agent;
}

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
    if (!sink->statusKnown) {
        long status = 0;
        curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
        sink->statusKnown = true;
        sink->keep = status == 200;
    }
    if (!sink->keep)
        return n;  // read and dropped: a non-200 body is no content
    if (!storeBodyChunk(sink->buffer, kResponseBufferBytes, sink->total, data, n)) {
        sink->overflowed = true;
        return 0;  // stops the transfer; what fitted is kept
    }
    return n;
}

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class Verb { Get, Post };

// One exchange from handle to close.
HttpResult exchange(Verb verb, std::string_view path, const std::uint8_t* body, std::size_t length)
{
    initialiseCurlOnce();
    HttpResult result;
    char* buffer = responseBuffer();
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
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kExchangeTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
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
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    }
    const CURLcode code = curl_easy_perform(handle);
    long status = -1;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0)
        status = -1;
    result.status = status;
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.overflowed)) {
        result.bodyLength = sink.keep ? sink.total : 0;
        terminateBody(buffer, kResponseBufferBytes, result.bodyLength);
    } else {
        result.error = HttpError::Transport;
        if (verb == Verb::Post)
            logDiagnostic(std::string("Erreur curl_easy_perform: ") + curl_easy_strerror(code));
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return result;
}

}  // namespace

ResponseHold::ResponseHold()
{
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

Lamp webLampStateFor(int count) { return count < 4 ? Lamp::Green : Lamp::Blue; }
int nextWebLampCount(int count) { return count + 1 >= 8 ? 0 : count + 1; }

void updateWebLamp(WebLampCounter counter)
{
    std::atomic<int>& count = shared().web.webLampCount[static_cast<int>(counter)];
    const int before = count.load(std::memory_order_relaxed);
    shared().lamps.https = webLampStateFor(before);
    count.store(nextWebLampCount(before), std::memory_order_relaxed);
}

bool storeBodyChunk(char* buffer, std::size_t capacity, std::size_t& total, const char* chunk, std::size_t n)
{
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

HttpResult httpGetPath(std::string_view path, WebLampCounter counter)
{
    ResponseHold hold;
    updateWebLamp(counter);
    return exchange(Verb::Get, path, nullptr, 0);
}

HttpResult httpGet(std::string_view base, int number, int kind)
{
    return httpGetPath(buildImagePath(base, number, kind), WebLampCounter::HttpGet);
}

HttpResult httpPost(std::string_view path, const std::uint8_t* body, std::size_t length)
{
    ResponseHold hold;
    return exchange(Verb::Post, path, body, length);
}

}  // namespace tamovox
