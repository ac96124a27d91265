/*
 * Runs one HTTPS request through a libcurl easy handle and returns the status, body, libcurl
 * result and total time. httpsRequest turns each HttpsCall field into handle options and runs the
 * transfer. It then frees the header list, the form and the resolve list it built. The callbacks
 * above receive the call's own fields through their user pointers, so the call must stay alive
 * until httpsRequest returns. Only one request body is used, in this order: body, then stream,
 * then form.
 */
#include "https_request.h"

namespace tamovox::testing {

namespace {

// Appends each block libcurl delivers to reply.body and reports all size*count bytes as taken, so
// libcurl never ends the transfer early.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Asks the call's stream for at most size*count bytes and hands its count back to libcurl;
// returning 0 ends the upload.
std::size_t readStream(char* buffer, std::size_t size, std::size_t count, void* user)
{
    return (*static_cast<const std::function<std::size_t(char*, std::size_t)>*>(user))(buffer, size * count);
}

// libcurl passes download total, download now, then the upload pair, which is ignored; a non-zero
// return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    const auto& progress = *static_cast<const std::function<bool(long long, long long)>*>(user);
    return progress(received, total) ? 0 : 1;
}

}  // namespace

HttpsReply httpsRequest(const HttpsCall& call)
{
    HttpsReply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, call.caFile.c_str());
    // Ignores any proxy set in the environment, so the request goes straight to the test's
    // address.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, call.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (!call.sourceAddress.empty())
        curl_easy_setopt(curl, CURLOPT_INTERFACE, call.sourceAddress.c_str());
    // A single "HOST:PORT:ADDRESS" entry seeds libcurl's name cache, so the URL keeps its host
    // name while connecting to the given address.
    curl_slist* resolve = call.resolve.empty() ? nullptr : curl_slist_append(nullptr, call.resolve.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    if (call.tlsMax)
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1 | call.tlsMax);
    if (!call.ciphers.empty())
        curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, call.ciphers.c_str());
    // No "100 Continue" wait unless the call asks for it.
    curl_slist* headers = nullptr;
    bool expect = false;
    for (const std::string& header : call.headers) {
        headers = curl_slist_append(headers, header.c_str());
        // A caller's header counts only if it starts with exactly "Expect:", in that case.
        expect = expect || header.rfind("Expect:", 0) == 0;
    }
    if (!expect)
        headers = curl_slist_append(headers, "Expect:");
    curl_mime* mime = nullptr;
    // CURLOPT_POSTFIELDS does not copy the data, so *call.body must outlive curl_easy_perform.
    if (call.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    } else if (call.stream) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readStream);
        curl_easy_setopt(curl, CURLOPT_READDATA, &call.stream);
        // A length of -1 or less leaves the size unknown, so the body is sent chunked.
        if (call.streamLength >= 0)
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.streamLength));
        else
            headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    } else if (call.form) {
        // The form callback builds its parts on this handle; the mime it returns is freed here
        // after the transfer.
        mime = call.form(curl, call.formData);
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    }
    if (call.maxReceiveSpeed > 0)
        curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(call.maxReceiveSpeed));
    if (call.progress) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &call.progress);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    reply.code = curl_easy_perform(curl);
    // The status is left at 0 when no response arrived, for example after a refused connection or
    // a timeout.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &reply.seconds);
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolve);
    return reply;
}

std::string lookupPath(const std::string& machine)
{
    // machine is put into the query unescaped, so it must already be safe in a URL.
    return "/Hw7rTq2Lmc.php?S=2&I=" + machine + "&V=QUENTAR%200.7.9&A=&F=";
}

}  // namespace tamovox::testing
