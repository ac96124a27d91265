// Load on the web server: N client threads each repeat one GET over TLS for a fixed time, with
// their connection kept alive or a new connection per request; prints requests per second. With
// colour:ACCOUNT, each request is a POST of a colour record for that account instead, each with a
// colour of its own (the same colour again would change nothing and write nothing).
// Usage: tamovox-web-load URL CA_FILE CLIENTS SECONDS keepalive|fresh [colour:ACCOUNT]
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct Totals {
    std::atomic<long> ok{0};
    std::atomic<long> failed{0};
};

// Five little-endian int32: 1, red, green, blue, account; the colour from a counter shared by
// every client.
void nextColourRecord(std::int32_t (&record)[5], int account)
{
    static std::atomic<std::uint32_t> counter{0};
    const std::uint32_t colour = ++counter & 0xFFFFFF;
    record[0] = 1;
    record[1] = static_cast<std::int32_t>(colour & 0xFF);
    record[2] = static_cast<std::int32_t>((colour >> 8) & 0xFF);
    record[3] = static_cast<std::int32_t>(colour >> 16);
    record[4] = account;
}

void client(const std::string& url, const std::string& ca, bool keepAlive, int colourAccount,
            std::chrono::steady_clock::time_point end, Totals& totals)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    std::int32_t record[5] = {};
    if (colourAccount > 0) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, record);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sizeof record));
    }
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    if (!keepAlive) {
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);  // a full handshake each time
    }
    while (std::chrono::steady_clock::now() < end) {
        if (colourAccount > 0)
            nextColourRecord(record, colourAccount);
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
            status == 200)
            ++totals.ok;
        else
            ++totals.failed;
    }
    curl_easy_cleanup(curl);
}

}  // namespace

int main(int argc, char** argv)
{
    if ((argc != 6 && argc != 7) || (argc == 7 && std::strncmp(argv[6], "colour:", 7) != 0)) {
        std::fprintf(stderr, "usage: %s URL CA_FILE CLIENTS SECONDS keepalive|fresh [colour:ACCOUNT]\n", argv[0]);
        return 2;
    }
    const int colourAccount = argc == 7 ? std::atoi(argv[6] + 7) : 0;
    const std::string url = argv[1];
    const std::string ca = argv[2];
    const int clients = std::atoi(argv[3]);
    const int seconds = std::atoi(argv[4]);
    const bool keepAlive = std::strcmp(argv[5], "keepalive") == 0;
    if (clients < 1 || clients > 500 || seconds < 1 || seconds > 120)
        return 2;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Totals totals;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(client, url, ca, keepAlive, colourAccount, end, std::ref(totals));
    for (std::thread& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s clients=%d %s: %.0f requests/s (%ld ok, %ld failed, %.1f s)\n", url.c_str(), clients,
                keepAlive ? "keep-alive" : "new connection each", totals.ok / elapsed, totals.ok.load(),
                totals.failed.load(), elapsed);
    curl_global_cleanup();
    return totals.failed == 0 ? 0 : 1;
}
