// One HTTPS exchange with libcurl, as the tests of the web server need it: a body given whole or
// streamed chunked, extra headers, a source address of the test's own, and TLS settings to try.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tamovox::testing {

struct HttpsCall {
    HttpsCall(std::string url, std::string caFile) : url(std::move(url)), caFile(std::move(caFile)) {}
    std::string url;
    std::string caFile;
    const std::string* body = nullptr;     // POST with this body (Content-Length)
    std::function<std::size_t(char*, std::size_t)> stream;  // POST chunked from this reader instead
    long long streamLength = -1;           // the stream's declared length instead of chunked
    curl_mime* (*form)(CURL*, void*) = nullptr;              // POST a multipart form instead
    void* formData = nullptr;
    std::vector<std::string> headers;
    std::string sourceAddress;             // the client's address, when not the default
    std::string resolve;                   // "HOST:PORT:ADDRESS", the name's address for this call
    long tlsMax = 0;                       // CURL_SSLVERSION_MAX_..., 0 for the library's
    std::string ciphers;                   // OpenSSL cipher list for TLS 1.2, empty for the default
    long timeoutSeconds = 20;
    long maxReceiveSpeed = 0;              // bytes a second the reply is read at most (0: no limit)
    // Told of the reply's bytes as they come (total: its length, once the headers said it);
    // false stops the call.
    std::function<bool(long long received, long long total)> progress;
};

struct HttpsReply {
    long status = 0;
    std::string body;
    CURLcode code = CURLE_OK;
    double seconds = 0;  // the whole exchange
};

HttpsReply httpsRequest(const HttpsCall& call);

// The lookup path for a machine, as the client sends it.
std::string lookupPath(const std::string& machine);

}  // namespace tamovox::testing
