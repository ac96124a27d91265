// The real web server as an attacker meets it: bodies that would grow without end or lie about
// their length, honest bodies that would take every byte of the budget, slow readers of a large
// picture, connections that trickle, a colour posted by a stranger, a line break smuggled into
// the log, old TLS; and each login told to the voice server's operator socket (a stand-in here).
#include "https_request.h"
#include "voice_control_standin.h"
#include "web_server_process.h"

#include "tests/support/jpeg_fixtures.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using namespace tamovox::testing;
using Clock = std::chrono::steady_clock;

// The sanitizers' allocators keep freed blocks aside and shadow every byte: the server's memory
// is measured in plain builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasured = false;
#else
// Only the memory limits depend on this; the growth is still printed in every build, so a
// sanitizer run shows the numbers without failing on them.
constexpr bool kMemoryMeasured = true;
#endif

// A field of /proc/PID/status in kB.
long statusKb(pid_t pid, const std::string& field)
{
    // Each field reads as "Name:" then spaces, a number and "kB"; stol skips the spaces and stops
    // at the unit, so "VmRSS:   10240 kB" gives 10240.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // A line matches only when it starts with the field name and its colon, so "VmRSS" cannot
    // match another field that merely begins with the same letters.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    // -1 when the file cannot be opened (the process has gone) or has no such field; a caller that
    // asserts a size above 0 catches both.
    return -1;
}

// Resets the server's peak resident memory, then tells how far it rose above what was resident.
class PeakMemory {
public:
    // Construct it after the server has started and before the load: the peak is reset first, so a
    // later VmHWM counts only what the server took from here on.
    explicit PeakMemory(pid_t pid) : pid_(pid)
    {
        // Writing 5 to clear_refs makes the kernel set the process's peak resident size (VmHWM)
        // back to its current resident size.
        std::ofstream reset("/proc/" + std::to_string(pid) + "/clear_refs");
        reset << "5";
        // Read just after the reset, so it equals the new peak; grownKb subtracts it. Example:
        // 30000 kB resident here and a later peak of 45000 kB give 15000.
        before_ = statusKb(pid, "VmRSS");
    }
    // 0 when the peak stayed below what was resident before (freed memory reused).
    long grownKb() const { return std::max(0L, statusKb(pid_, "VmHWM") - before_); }

private:
    pid_t pid_;
    long before_;
};

// A client address of the test's choosing for request k: 127.202.x.y.
std::string sourceAddress(int block, int k) { return "127." + std::to_string(block) + "." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1); }

// An uncompressed 24-bit BMP of about bytes bytes, its pixels noise.
std::string noiseBmp(std::size_t bytes)
{
    // A fixed width of 1800 pixels makes rows of 5400 bytes, a multiple of 4, so the rows need no
    // padding and the pixel bytes are just width × 3 × height.
    const int width = 1800;
    // The height is whatever fits after the 54-byte header: for 9'900'000 bytes, 9'899'946 / 5400
    // = 1833 rows, so the file is 54 + 9'898'200 = 9'898'254 bytes, a little under the size asked.
    const int height = static_cast<int>((bytes - 54) / (width * 3));
    const std::uint32_t pixels = static_cast<std::uint32_t>(width * 3 * height);
    // Zero-filled, so every header field not set below (reserved bytes, compression, resolution,
    // palette counts) stays 0, which leaves the picture uncompressed.
    std::string bmp(54 + pixels, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    // In order: the file size at 2, the offset of the pixels at 10, the 40-byte info header at 14,
    // width and height at 18 and 22, one plane at 26, 24 bits a pixel at 28 and the pixel byte
    // count at 34.
    put32(2, static_cast<std::uint32_t>(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, pixels);
    // The pixels come from a fixed-seed sequence, taking its top byte each step, so every call
    // yields the same bytes.
    std::uint32_t x = 12345;
    for (std::size_t i = 54; i < bmp.size(); ++i, x = x * 1103515245 + 12345)
        bmp[i] = static_cast<char>(x >> 24);
    return bmp;
}

// The upload record that shares picture on channel.
std::string uploadRecord(const std::string& picture, int channel)
{
    // The record's layout: the picture in the first 10'000'000 bytes, its name in the 256 after,
    // then three 32-bit fields (picture size, name length, channel): 10'000'000 + 256 + 12 =
    // 10'000'268.
    std::string record(10'000'268, '\0');
    picture.copy(record.data(), picture.size());
    // Seven bytes with no terminating zero, matching the name length 7 in the fields; the rest of
    // the name area stays zero.
    std::memcpy(record.data() + 10'000'000, "big.bmp", 7);
    const std::int32_t fields[3] = {static_cast<std::int32_t>(picture.size()), 7, channel};
    std::memcpy(record.data() + 10'000'256, fields, sizeof fields);
    return record;
}

// Five 32-bit values in host order, 20 bytes: a leading 1, the three components, then the account.
// The colour test expects red 255 sent this way to read back as BACKGROUND 0000FF.
std::string colourRecord(int red, int green, int blue, int account)
{
    const std::int32_t values[5] = {1, red, green, blue, account};
    return std::string(reinterpret_cast<const char*>(values), sizeof values);
}

// 300 MB of zeros, gzip-compressed.
std::string gzipBomb()
{
    // windowBits 15 + 16 makes zlib write a gzip header and trailer instead of a zlib one, as
    // Content-Encoding: gzip needs; level 9 and memLevel 9 squeeze the zeros hardest.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // One zeroed MiB fed 300 times makes 300 MiB of input without ever holding it; only the
    // compressed output is kept in out.
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::string out;
    unsigned char buffer[1 << 16];
    for (int chunk = 0; chunk < 300; ++chunk) {
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(zeros.size());
        // Only the last chunk finishes the stream; the earlier ones use Z_NO_FLUSH, so deflate may
        // hold output back between chunks.
        const int flush = chunk == 299 ? Z_FINISH : Z_NO_FLUSH;
        // The inner loop drains deflate: while it fills all 64 KiB of the buffer more output may
        // be pending, so it is called again; a buffer left partly empty means this chunk's input
        // is used up.
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    }
    // The deflate results are not checked here; the test asserts the size of what came out
    // instead.
    deflateEnd(&z);
    return out;
}

// A TCP connection to the server from a source address of the test's choosing.
int connectFrom(std::uint32_t source, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(source);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    // Any failure (no socket, the address not bindable, the connection refused) yields -1 with no
    // descriptor left open; callers skip those.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed its side (the reader sees the end, or the socket an error).
bool closedByServer(int fd)
{
    // A timeout of 0: the check never waits. POLLRDHUP, a Linux flag, reports the server's
    // shutdown of its sending side even when its data has not been read.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // Nothing pending means the server has neither sent nor closed, so the connection counts as
    // open.
    if (poll(&p, 1, 0) != 1)
        return false;
    char byte;
    // A hang-up or error counts as closed; otherwise a peeked recv of 0 bytes is the end of the
    // stream. Data sent by a server that has not closed leaves the connection open, and MSG_PEEK
    // leaves that data in place.
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 || recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

// Connections that open a TLS record and then send one byte of it every interval, until stopped.
class Tricklers {
public:
    // fds_ is filled before the thread starts and not changed afterwards, so the thread reads it
    // with no lock.
    Tricklers(int port, const std::vector<std::uint32_t>& sources, std::chrono::milliseconds interval)
    {
        for (const std::uint32_t source : sources) {
            const int fd = connectFrom(source, port);
            // The five bytes go out at once; a connection that fails to connect or to send them is
            // closed and dropped, so fds() may hold fewer than sources, and the tests assert its
            // size.
            if (fd >= 0 && send(fd, "\x16\x03\x01\x40\x00", 5, MSG_NOSIGNAL) == 5)
                fds_.push_back(fd);
            else if (fd >= 0)
                close(fd);
        }
        // Each round sends one byte to every connection: MSG_DONTWAIT keeps one full send buffer
        // from stalling the rest, and MSG_NOSIGNAL turns a write to a connection the server closed
        // into an error instead of SIGPIPE.
        thread_ = std::thread([this, interval] {
            while (!stop_) {
                for (const int fd : fds_)
                    send(fd, "\x01", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                // Sleeping in 20 ms steps lets the destructor stop the thread within about 20 ms
                // instead of a whole interval (2 s in one test).
                for (auto waited = std::chrono::milliseconds(0); waited < interval && !stop_; waited += std::chrono::milliseconds(20))
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // stop_ is set and the thread joined before any descriptor closes, so the thread never sends
    // on a closed descriptor the process may have reused.
    ~Tricklers()
    {
        stop_ = true;
        thread_.join();
        for (const int fd : fds_)
            close(fd);
    }
    const std::vector<int>& fds() const { return fds_; }
    // How many connections the server still holds right now, by closedByServer on each; it does
    // not wait.
    std::size_t open() const
    {
        std::size_t n = 0;
        for (const int fd : fds_)
            n += !closedByServer(fd);
        return n;
    }

private:
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The fixture holds only the call helper; every test starts its own server.
class Hardening : public ::testing::Test {
protected:
    // One request to path on this server, checked against the server's own CA file; body, when
    // given, is posted, and source, when given, is the client address the server sees.
    HttpsReply call(WebServerProcess& server, const std::string& path, const std::string* body = nullptr,
                    const std::string& source = {})
    {
        HttpsCall c{server.url().toStdString() + path, server.caFile().toStdString()};
        c.body = body;
        c.sourceAddress = source;
        return httpsRequest(c);
    }
};

TEST_F(Hardening, BodiesThatWouldGrowWithoutEndCostUnderTwentyMegabytes)
{
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY);
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    ASSERT_EQ(call(server, lookupPath("1111111111111111")).status, 200) << "logged in: the upload path lets a body in";
    // Under 400 kB to send while it would inflate to 300 MiB.
    const std::string bomb = gzipBomb();
    ASSERT_LT(bomb.size(), 400'000u);

    const std::string upload = server.url().toStdString() + "/echange/pc_img_share_post.php";
    long long streamed = 0;
    HttpsCall chunked{upload, server.caFile().toStdString()};
    // The chunked body: zeros for as long as it is read, ending with 0 once 300'000'000 bytes have
    // been asked for; streamed counts what was asked, so a total under 300 MB shows that the
    // server stopped reading.
    chunked.stream = [&streamed](char* buffer, std::size_t size) -> std::size_t {
        if (streamed >= 300'000'000LL)
            return 0;
        std::memset(buffer, 0, size);
        streamed += static_cast<long long>(size);
        return size;
    };
    HttpsCall gzipped{upload, server.caFile().toStdString()};
    gzipped.body = &bomb;
    // Asking before the body, as a careful client does, gets the refusal before sending it.
    gzipped.headers = {"Content-Encoding: gzip", "Content-Type: multipart/form-data", "Expect: 100-continue"};
    // Each case pairs a prepared request with the status it must get; both are measured the same
    // way below.
    struct Case {
        const char* label;
        HttpsCall* call;
        long status;  // 0: the connection is closed without a reply
    } cases[] = {
        {"300 MB chunked", &chunked, 0},
        {"300 KB gzip bomb", &gzipped, 415},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            // The braces close the stream, so the reset reaches the kernel before the resident
            // size is read.
            std::ofstream reset("/proc/" + std::to_string(server.pid()) + "/clear_refs");
            reset << "5";  // the peak starts again from what is resident now
        }
        const long before = statusKb(server.pid(), "VmRSS");
        // The peak after the reply minus the resident size before it is the most the server grew
        // while handling this one request.
        const HttpsReply reply = httpsRequest(*c.call);
        const long peak = statusKb(server.pid(), "VmHWM");
        ASSERT_GT(before, 0);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (kMemoryMeasured) {
            // 20 * 1024 kB: 20 MiB.
            EXPECT_LT(peak - before, 20 * 1024) << "grew by " << (peak - before) << " kB";
        }
        std::printf("%s: server memory grew by %ld kB at most\n", c.label, peak - before);
    }
    EXPECT_LT(streamed, 300'000'000LL) << "the server stopped reading";
    EXPECT_EQ(call(server, "/installer.php").status, 200) << "and serves on";
}

TEST_F(Hardening, SixtyFourBodiesDeclaringOneByteWhileChunkedAreRefusedUnread)
{
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY);
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    constexpr int kLiars = 64;
    // 64 × 7'500'000 = 480 MB would be sent if all were read; each body alone is within the form's
    // limit, so only its contradictory headers can refuse it.
    constexpr long long kEach = 7'500'000;  // under the form's 8 MB limit
    // Taken before any thread starts, so the peak covers all 64 bodies at once.
    const PeakMemory memory(server.pid());
    std::vector<HttpsReply> replies(kLiars);
    std::vector<std::thread> liars;
    for (int k = 0; k < kLiars; ++k)
        liars.emplace_back([&, k] {
            long long sent = 0;
            HttpsCall call{server.url().toStdString() + "/inscription", server.caFile().toStdString()};
            // A length of 1 declared while the body is streamed without a declared length of its
            // own.
            call.headers = {"Content-Length: 1", "Content-Type: multipart/form-data; boundary=XyZ"};
            call.stream = [&sent](char* buffer, std::size_t size) -> std::size_t {
                // Each call gives the smaller of the buffer and what is left of 7'500'000, and 0
                // once all of it has gone, which ends the body.
                const std::size_t n = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(size), kEach - sent));
                std::memset(buffer, 'x', n);
                sent += static_cast<long long>(n);
                return n;
            };
            call.sourceAddress = sourceAddress(202, k);  // each within its address's budgets
            call.timeoutSeconds = 60;
            // Every thread writes only its own slot, so replies needs no lock.
            replies[static_cast<std::size_t>(k)] = httpsRequest(call);
        });
    for (std::thread& t : liars)
        t.join();
    const long grown = memory.grownKb();
    std::printf("%d bodies declaring 1 byte while chunked: server memory grew by %ld kB at most\n", kLiars, grown);
    RecordProperty("grown_kb", static_cast<int>(grown));
    for (const HttpsReply& reply : replies) {
        // Refused on its headers and closed: the client reads the refusal, or meets the closed
        // connection while it still sends.
        if (reply.status != 0) {
            EXPECT_EQ(reply.status, 400);
            EXPECT_NE(reply.body.find("not both"), std::string::npos) << reply.body;
        }
    }
    // The log, not the replies, shows all 64 refusals, since some clients meet a closed connection
    // and get no status; the lines are waited for up to 10 s.
    EXPECT_TRUE(waitUntil([&] { return server.log().count("POST /inscription -> 400") == kLiars; }, 10000)) << server.log().toStdString();
    if (kMemoryMeasured) {
        // 24 MiB for the 64 bodies together.
        EXPECT_LT(grown, 24 * 1024);
    }
}

TEST_F(Hardening, HonestBodiesFromThreeAddressesLeaveRoomForAFourth)
{
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY);
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    // From each of three addresses, all its budgets allow: a picture (10 MB) and ten forms (8 MB
    // each), each declaring its whole length, sending a byte of it and holding its connection:
    // 282 MB declared, more than the 256 MB for all bodies.
    struct Held {
        const char* path;
        long long length;
        int each;
    };
    // Per address: 10'000'268 + 10 × 8'388'608 = 93'886'348 bytes; three addresses make
    // 281'659'044, the 282 MB above, held by 33 connections.
    const Held kinds[] = {{"/echange/pc_img_share_post.php", 10'000'268, 1}, {"/inscription", 8 * 1024 * 1024, 10}};
    std::vector<std::string> holderAddresses;
    for (int a = 1; a <= 3; ++a) {
        holderAddresses.push_back("127.204.0." + std::to_string(a));
        // A guest lookup from each holder address first, so that its upload is taken in and its
        // body counted.
        ASSERT_EQ(call(server, lookupPath("1111111111111111"), nullptr, holderAddresses.back()).status, 200);
    }
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    // holders is a plain int: it is written only here on the main thread, before waitUntil
    // compares it with started.
    int holders = 0;
    std::vector<std::thread> threads;
    for (const std::string& address : holderAddresses)
        for (const Held& kind : kinds)
            for (int k = 0; k < kind.each; ++k, ++holders)
                threads.emplace_back([&, address, kind] {
                    bool first = true;
                    HttpsCall call{server.url().toStdString() + kind.path, server.caFile().toStdString()};
                    call.headers = {"Content-Type: multipart/form-data; boundary=XyZ"};
                    // streamLength declares the whole length up front, unlike the chunked streams
                    // of the other tests.
                    call.streamLength = kind.length;
                    // The first call sends one byte and counts the holder as started; the next
                    // call blocks until release and then aborts the upload, so each connection
                    // holds its declared length against the budget while almost nothing arrives.
                    call.stream = [&](char* buffer, std::size_t) -> std::size_t {
                        if (first) {
                            first = false;
                            buffer[0] = '-';
                            ++started;
                            return 1;
                        }
                        while (!release)
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        return CURL_READFUNC_ABORT;
                    };
                    call.sourceAddress = address;
                    call.timeoutSeconds = 120;
                    httpsRequest(call);
                });
    const bool allStarted = waitUntil([&] { return started == holders; }, 60000, 20);
    EXPECT_TRUE(allStarted);
    // A fourth address's whole 8 MB form, a few times while they hold: never "busy".
    for (int attempt = 0; attempt < 3 && allStarted; ++attempt) {
        // Fifteen digits and the attempt number make a sixteen-digit machine id, a different one
        // each attempt.
        std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"machine_id\"\r\n\r\n000000000000077" +
                           std::to_string(attempt) + "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nQuatre\r\n" +
                           "--XyZ\r\nContent-Disposition: form-data; name=\"phrase\"\r\n\r\n";
        const std::string end = "\r\n--XyZ--\r\n";
        // Padded with 'a' so the whole form, boundaries included, is exactly 8 * 1024 * 1024
        // bytes, the most a form may be.
        form += std::string(8 * 1024 * 1024 - form.size() - end.size(), 'a') + end;
        HttpsCall call{server.url().toStdString() + "/inscription", server.caFile().toStdString()};
        call.body = &form;
        call.headers = {"Content-Type: multipart/form-data; boundary=XyZ"};
        call.sourceAddress = "127.204.0." + std::to_string(4 + attempt);
        const HttpsReply reply = httpsRequest(call);
        EXPECT_NE(reply.status, 503) << reply.body;
        EXPECT_NE(reply.status, 0) << "answered";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Lets every blocked stream abort, so the joins can finish.
    release = true;
    for (std::thread& t : threads)
        t.join();
}

TEST_F(Hardening, ThirtyTwoSlowReadersOfALargePictureShareOneBuffer)
{
    // 9'898'254 bytes, as traced in noiseBmp.
    const std::string picture = noiseBmp(9'900'000);
    QString data;
    {
        WebServerProcess first(TAMOVOX_WEB_SERVER_BINARY);
        ASSERT_TRUE(first.started()) << first.log().toStdString();
        for (const int channel : {3, 4}) {
            const std::string address = "127.205.0." + std::to_string(channel);  // one picture per 10 s an address
            ASSERT_EQ(call(first, lookupPath("1111111111111111"), nullptr, address).status, 200) << "logged in as the guest";
            const std::string record = uploadRecord(picture, channel);
            const HttpsReply posted = call(first, "/echange/pc_img_share_post.php", &record, address);
            ASSERT_EQ(posted.status, 200) << posted.body;
        }
        // Stopped, then its folder renamed, so the second instance starts on the stored pictures
        // in a folder the test removes itself at the end.
        first.stop();
        data = first.dataDir() + "-kept";
        ASSERT_EQ(std::rename(first.dataDir().toUtf8().constData(), data.toUtf8().constData()), 0);
    }
    // Started again on the pictures, so that what the readers cost is not hidden in memory the
    // uploads freed; with a reply budget one such picture fits, and not two.
    const std::string folder = data.toStdString();
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY, {"--data", folder, "--reply-memory", "16"});
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    const std::string url = server.url().toStdString() + "/echange/pc_img_share_get.php?N=1&F=";
    // The certificate kept in that folder, the one the second instance serves.
    const std::string ca = folder + "/cert.pem";

    constexpr int kReaders = 32;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<long> statuses(kReaders, 0);
    const PeakMemory memory(server.pid());
    std::vector<std::thread> readers;
    for (int k = 0; k < kReaders; ++k)
        readers.emplace_back([&, k] {
            bool counted = false;
            HttpsCall slow{url + "3", ca};
            slow.sourceAddress = sourceAddress(206, k);
            slow.maxReceiveSpeed = 64 * 1024;  // 150 s for the whole picture: longer than the test
            slow.timeoutSeconds = 120;
            // Counts a reader once, the first time the reply's total size is known, which needs
            // its headers; it returns !stop, and the readers are joined only after stop is set.
            slow.progress = [&](long long, long long total) {
                if (total > 0 && !counted) {
                    counted = true;
                    ++answered;
                }
                return !stop;
            };
            // Each thread writes only its own slot of statuses.
            statuses[static_cast<std::size_t>(k)] = httpsRequest(slow).status;
        });
    const bool allAnswered = waitUntil([&] { return answered == kReaders; }, 60000, 20);
    // Read once every reader has its headers: by then the server holds all that serving 32 readers
    // of one picture costs.
    const long grown = memory.grownKb();
    // While they read: the other picture would be a second buffer past the budget.
    const HttpsReply other = httpsRequest({url + "4", ca});
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_TRUE(allAnswered);
    for (const long status : statuses)
        EXPECT_EQ(status, 200);
    std::printf("%d slow readers of a 9.9 MB picture: server memory grew by %ld kB at most\n", kReaders, grown);
    RecordProperty("grown_kb", static_cast<int>(grown));
    if (kMemoryMeasured) {
        // 48 MiB for 32 readers, against about 317 MB for 32 copies of a 9'898'254-byte picture.
        EXPECT_LT(grown, 48 * 1024);
    }
    EXPECT_EQ(other.status, 503) << "a second picture past the reply budget";
    // Retried for up to 10 s until picture 4 is served with the readers gone.
    EXPECT_TRUE(waitUntil([&] { return httpsRequest({url + "4", ca}).status == 200; }, 10000)) << "and once they are gone";
    server.stop();
    QDir(data).removeRecursively();
}

TEST_F(Hardening, AJpegOfTwoThousandScansIsRefusedBeforeItIsDecoded)
{
    // The 200 for 64 scans below shows that --enrol open lets this form enrol a new machine.
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY, {"--enrol", "open"});
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    auto bytes = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
    // 2000 scans against 64 of whole bands; the refusal must name 64 passes.
    const std::string manyScans = bytes(progressiveJpeg(512, 512, 2000, ScanLayout::OneCoefficient, false));
    const std::string fewScans = bytes(progressiveJpeg(512, 512, 64, ScanLayout::WholeBands, false));
    ASSERT_FALSE(manyScans.empty() || fewScans.empty());
    // Three parts, machine id, name and the picture as image/jpeg, separated by the boundary XyZ
    // declared in the header.
    auto enrol = [&](const std::string& machine, const std::string& picture) {
        const std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"machine_id\"\r\n\r\n" + machine +
                                 "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nPasses\r\n"
                                 "--XyZ\r\nContent-Disposition: form-data; name=\"picture\"; filename=\"p.jpg\"\r\n"
                                 "Content-Type: image/jpeg\r\n\r\n" +
                                 picture + "\r\n--XyZ--\r\n";
        HttpsCall c{server.url().toStdString() + "/inscription", server.caFile().toStdString()};
        c.body = &form;
        c.headers = {"Content-Type: multipart/form-data; boundary=XyZ"};
        return httpsRequest(c);
    };
    // The enrolment form, which needs no login.
    const HttpsReply refused = enrol("0000000000002000", manyScans);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("64 passes"), std::string::npos) << refused.body;
    // A lookup reply carries the account in five characters from offset 34; 19704 is also what the
    // guest machine 1111111111111111 gets in these tests.
    EXPECT_EQ(call(server, lookupPath("0000000000002000")).body.substr(34, 5), "19704") << "not enrolled: the guest";
    EXPECT_EQ(enrol("0000000000000064", fewScans).status, 200) << "64 scans are decoded";
    // A channel's shared picture.
    ASSERT_EQ(call(server, lookupPath("1111111111111111")).status, 200);
    // The record still names the file big.bmp; the 415 is for the JPEG of 2000 scans inside it.
    const std::string record = uploadRecord(manyScans, 2);
    const HttpsReply shared = call(server, "/echange/pc_img_share_post.php", &record);
    EXPECT_EQ(shared.status, 415) << shared.body;
    EXPECT_EQ(call(server, "/echange/pc_img_share_get.php?N=1&F=2").status, 404) << "nothing stored";
}

TEST_F(Hardening, TwoHundredSlowConnectionsLeaveALookupAnswered)
{
    // Held open for the whole test: 200 addresses, each within its own connection limit.
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY, {"--header-seconds", "300"});
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    std::vector<std::uint32_t> sources;
    for (std::uint32_t i = 0; i < 200; ++i)
        sources.push_back((127u << 24) | (200u << 16) | (i / 250) << 8 | (i % 250 + 1));
    // One byte every 2 s, well inside the 300 s header deadline, so none is closed for time.
    Tricklers slow(server.port(), sources, std::chrono::milliseconds(2000));
    ASSERT_EQ(slow.fds().size(), 200u);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // every one has trickled once

    const HttpsReply lookup = call(server, lookupPath("1111111111111111"));
    EXPECT_EQ(lookup.status, 200);
    // 160 bytes, the size of a lookup reply here.
    EXPECT_EQ(lookup.body.size(), 160u);
    EXPECT_LT(lookup.seconds, 10.0 * deadlineScale()) << "answered while they trickle";
    EXPECT_EQ(slow.open(), 200u) << "and they were all still held";
    RecordProperty("lookup_ms", static_cast<int>(lookup.seconds * 1000));
    std::printf("lookup with 200 slow connections open: %.0f ms\n", lookup.seconds * 1000);
}

TEST_F(Hardening, ConnectionsAreBoundedPerAddressAndInTime)
{
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY, {"--header-seconds", "2", "--connections-per-address", "4"});
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    const std::uint32_t source = (127u << 24) | (201u << 16) | 1;
    const auto start = Clock::now();
    // Five from one address against a limit of four, each sending a byte every 200 ms against a 2
    // s header deadline.
    Tricklers slow(server.port(), {source, source, source, source, source}, std::chrono::milliseconds(200));
    ASSERT_EQ(slow.fds().size(), 5u);

    // -1 marks a connection not yet seen closed; each check stamps the time since start on any
    // newly closed, and the wait ends when none is left at -1.
    std::vector<double> closedAfter(5, -1);
    waitUntil(
        [&] {
            for (std::size_t i = 0; i < 5; ++i)
                if (closedAfter[i] < 0 && closedByServer(slow.fds()[i]))
                    closedAfter[i] = std::chrono::duration<double>(Clock::now() - start).count();
            return std::count(closedAfter.begin(), closedAfter.end(), -1.0) == 0;
        },
        30000, 20);
    // After sorting, a connection never seen closed (-1) comes first and fails the next check;
    // otherwise [0] is the one refused at once and [1] to [4] are the four closed at their
    // deadline.
    std::sort(closedAfter.begin(), closedAfter.end());
    EXPECT_GE(closedAfter[0], 0) << "the fifth from one address is closed";
    EXPECT_LT(closedAfter[0], 1.5) << "at once";
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_GE(closedAfter[i], 1.9) << "the others trickled on until their deadline";
        EXPECT_LT(closedAfter[i], 2.0 + 8.0 * deadlineScale()) << "and were closed at it, though bytes kept coming";
    }
}

TEST_F(Hardening, AColourPostFromAStrangerChangesNothing)
{
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY);
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    ASSERT_EQ(server.enrol("0000000305441741", "René"), 20001);
    // A loopback source of its own, from which no lookup has been made yet.
    LoopbackAddress stranger(std::vector<int>{});
    ASSERT_FALSE(stranger.text().empty());
    const std::string red = colourRecord(255, 0, 0, 20001);
    const auto colour = [&] { return call(server, "/users/20001/params.xml").body; };
    const std::string black = colour();
    // Before any post the account's BACKGROUND is 000000.
    ASSERT_NE(black.find("<BACKGROUND>000000</BACKGROUND>"), std::string::npos) << black;

    EXPECT_EQ(call(server, "/users/params.php", &red, stranger.text()).status, 403);
    // A whole upload record sent without waiting: its refusal still comes back, after it.
    std::string record(10'000'268, '\0');
    record[10'000'256] = 1;
    EXPECT_EQ(call(server, "/echange/pc_img_share_post.php", &record, stranger.text()).status, 403);
    // Even after a lookup answered for that address, its post to account 20001 is refused.
    EXPECT_EQ(call(server, lookupPath("9999999999999999"), nullptr, stranger.text()).status, 200);
    EXPECT_EQ(call(server, "/users/params.php", &red, stranger.text()).status, 403) << "logged in as the guest";
    EXPECT_EQ(colour(), black) << "a stranger changes nothing";

    // The owner's lookup, from the default source address; its post below comes from the same
    // address.
    ASSERT_EQ(call(server, lookupPath("0000000305441741")).body.substr(34, 5), "20001");
    EXPECT_EQ(call(server, "/users/params.php", &red).status, 200);
    // Red 255 sent by colourRecord reads back as 0000FF.
    EXPECT_NE(colour().find("<BACKGROUND>0000FF</BACKGROUND>"), std::string::npos) << "the owner, from where it logged in";
}

TEST_F(Hardening, AnEncodedLineBreakStaysInItsLogLine)
{
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY);
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    // The path carries an encoded line feed followed by text shaped like the server's own log
    // prefix, and an escape sequence.
    EXPECT_EQ(call(server, "/users/%0Atamovox-web-server:%20forged%1B%5B2J/client.xml").status, 404);
    ASSERT_TRUE(waitUntil([&] { return server.log().contains("forged"); }, 10000));
    const std::string log = server.log().toStdString();
    // A raw line feed before that prefix would have started a line of its own in the log.
    EXPECT_EQ(log.find("\ntamovox-web-server: forged"), std::string::npos) << log;
    // Instead the line feed shows as \n and the escape as \x1B, inside the request's one line with
    // its 404.
    EXPECT_NE(log.find("GET /users/\\ntamovox-web-server: forged\\x1B[2J/client.xml -> 404"), std::string::npos) << log;
}

// Several voice servers: each is told every login on its own; one that is down holds back none of
// the others, and is told every login once it is back.
TEST_F(Hardening, EveryVoiceServerIsToldEachLoginAndOneDownHoldsBackNoOther)
{
    QTemporaryDir folder;
    // Three control paths in one folder; nothing is bound at the middle one, which is the server
    // that is down.
    const std::string firstPath = folder.filePath("first.ctl").toStdString();
    const std::string downPath = folder.filePath("down.ctl").toStdString();
    const std::string lastPath = folder.filePath("last.ctl").toStdString();
    VoiceControlStandIn first(firstPath);
    VoiceControlStandIn last(lastPath);
    ASSERT_TRUE(first.bound() && last.bound());

    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY,
                            {"--voice-control", firstPath, "--voice-control", downPath, "--voice-control", lastPath});
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    ASSERT_EQ(server.enrol("0000000305441741", "René"), 20001);
    EXPECT_EQ(call(server, lookupPath("0000000305441741")).status, 200);
    // Both bound ones get the login while the middle one is down.
    EXPECT_EQ(first.nextFreshLine(), "login 127.0.0.1 20001\n");
    EXPECT_EQ(last.nextFreshLine(), "login 127.0.0.1 20001\n");

    // Bound now at the middle path: the server tells it the login it missed, with or without a
    // trailing number.
    VoiceControlStandIn back(downPath);
    ASSERT_TRUE(back.bound());
    const QRegularExpression toldAgain("^login 127\\.0\\.0\\.1 20001( [0-9]+)?\n$");
    const std::string line = back.nextLine();
    EXPECT_TRUE(toldAgain.match(QString::fromStdString(line)).hasMatch()) << line << server.log().toStdString();
    EXPECT_EQ(call(server, lookupPath("1111111111111111")).status, 200);
    EXPECT_EQ(first.nextFreshLine(), "login 127.0.0.1 19704\n");
    EXPECT_EQ(last.nextFreshLine(), "login 127.0.0.1 19704\n");
    // The one back may first get the login that waited in its queue.
    std::string fresh;
    // Up to three lines read before the guest's login must have come.
    for (int k = 0; k < 3 && fresh != "login 127.0.0.1 19704\n"; ++k)
        fresh = back.nextFreshLine();
    EXPECT_EQ(fresh, "login 127.0.0.1 19704\n");
}

TEST_F(Hardening, LoginsAreToldToTheVoiceServerAndAllToldAgainWhenItComesBack)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath("voice.ctl").toStdString();
    VoiceControlStandIn voice(path);
    ASSERT_TRUE(voice.bound());

    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY, {"--voice-control", path});
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    ASSERT_EQ(server.enrol("0000000305441741", "René"), 20001);
    ASSERT_EQ(server.enrol("0000000000000042", "Refusé"), 20002);
    // 20002 then counts as refused: its lookup still gets 200, yet the next line told is the
    // guest's.
    ASSERT_TRUE(server.setStatus(20002, 230));
    EXPECT_EQ(call(server, lookupPath("0000000305441741")).status, 200);
    EXPECT_EQ(voice.nextFreshLine(), "login 127.0.0.1 20001\n");
    EXPECT_EQ(call(server, lookupPath("0000000000000042")).status, 200);
    EXPECT_EQ(call(server, lookupPath("1111111111111111")).status, 200);
    EXPECT_EQ(voice.nextFreshLine(), "login 127.0.0.1 19704\n") << "the guest too; a refused account is not told";

    // A new voice server makes the socket again at once (its file may well get the same inode),
    // nothing to tell meanwhile: the web server finds it new and tells it every login again.
    voice.release();
    VoiceControlStandIn restarted(path);
    ASSERT_TRUE(restarted.bound());
    // A login a second old or more goes with its age, so that the voice server counts from the lookup.
    const QRegularExpression toldAgain("^login 127\\.0\\.0\\.1 (20001|19704)( [0-9]+)?\n$");
    // Two lines, one for each login held, 20001 and the guest; the pattern takes them in either
    // order, each with or without its age.
    for (int k = 0; k < 2; ++k) {
        const std::string line = restarted.nextLine();
        EXPECT_TRUE(toldAgain.match(QString::fromStdString(line)).hasMatch()) << line;
    }

    // The voice server goes: a lookup meanwhile is answered all the same, and the failure logged.
    restarted.release();
    // Only the log written after this offset is searched.
    const std::size_t before = server.log().size();
    const HttpsReply alone = call(server, lookupPath("0000000305441741"));
    EXPECT_EQ(alone.status, 200);
    EXPECT_EQ(alone.body.substr(34, 5), "20001");
    EXPECT_TRUE(waitUntil([&] { return server.log().mid(before).contains("voice admission: "); }, 10000))
        << server.log().toStdString();

    // A server is back at that path, here a stream socket: every login of the admission period is
    // told again, oldest first, then the one that waited.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied, so the zeroed address keeps its terminating
    // zero.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int stream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A listening stream socket at the same path this time; the server has to connect to it.
    ASSERT_EQ(bind(stream, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(stream, 4), 0);
    pollfd incoming{stream, POLLIN, 0};
    // Up to 10 s, scaled, for the server to connect.
    ASSERT_EQ(poll(&incoming, 1, 10000 * deadlineScale()), 1);
    const int peer = accept(stream, nullptr, nullptr);
    std::string told;
    // Reads until three lines have come, the server closes, or 10 s pass with nothing; each line
    // feed read is answered with "ok\n".
    while (std::count(told.begin(), told.end(), '\n') < 3) {
        pollfd readable{peer, POLLIN, 0};
        char bytes[256];
        ssize_t n = 0;
        if (poll(&readable, 1, 10000 * deadlineScale()) != 1 || (n = recv(peer, bytes, sizeof bytes, 0)) <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            if (bytes[i] == '\n')
                send(peer, "ok\n", 3, MSG_NOSIGNAL);
        told.append(bytes, static_cast<std::size_t>(n));
    }
    // The guest's login, then 20001's, then the lookup that waited while no one listened.
    EXPECT_TRUE(QRegularExpression("^login 127\\.0\\.0\\.1 19704( [0-9]+)?\n"
                                   "login 127\\.0\\.0\\.1 20001( [0-9]+)?\n"
                                   "login 127\\.0\\.0\\.1 20001( [0-9]+)?\n$")
                    .match(QString::fromStdString(told))
                    .hasMatch())
        << told;
    close(peer);
    close(stream);
    // Removes the socket file this test bound.
    unlink(path.c_str());
}

// A voice server that takes no more (reads nothing, accepts no connection) neither holds a lookup
// nor the web server's stop.
TEST_F(Hardening, AVoiceServerThatTakesNothingHoldsNeitherALookupNorTheStop)
{
    // The same check for a datagram socket and a stream socket.
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        SCOPED_TRACE(type == SOCK_DGRAM ? "datagrams never read" : "connections never accepted");
        QTemporaryDir folder;
        const std::string path = folder.filePath("voice.ctl").toStdString();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const int silent = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A backlog of 0 fills the listening queue after very few connections.
        ASSERT_TRUE(type == SOCK_DGRAM || listen(silent, 0) == 0);
        // Its queues filled, as a stuck server's would be.
        std::vector<int> queued;
        // Up to 64 nonblocking clients: for datagrams each sends until the socket refuses more,
        // for streams a connect succeeds only while the backlog has room; each failed one is
        // closed and skipped.
        for (int i = 0; i < 64; ++i) {
            const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(fd);
                continue;
            }
            while (type == SOCK_DGRAM && send(fd, "x", 1, MSG_DONTWAIT) == 1) {
            }
            queued.push_back(fd);
        }

        WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY, {"--voice-control", path});
        ASSERT_TRUE(server.started()) << server.log().toStdString();
        ASSERT_EQ(server.enrol("0000000305441741", "René"), 20001);
        // Twenty lookups while the socket takes nothing, each expected to be answered.
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(call(server, lookupPath("0000000305441741")).status, 200);
        EXPECT_EQ(server.stop(), 0) << "not stopped by SIGTERM\n" << server.log().toStdString();
        // Closed only after the server has stopped, so its queues stay full throughout.
        for (const int fd : queued)
            close(fd);
        close(silent);
    }
}

TEST_F(Hardening, TlsIsModernTheCertificateALeafAndTheFilesPrivate)
{
    QString data;
    {
        WebServerProcess first(TAMOVOX_WEB_SERVER_BINARY);
        ASSERT_TRUE(first.started()) << first.log().toStdString();
        // The first instance leaves its key, certificate and database; renamed, the folder lets
        // the second start on files it did not make.
        first.stop();
        // Files as an older version, or a careless copy, left them.
        data = first.dataDir() + "-kept";
        ASSERT_EQ(std::rename(first.dataDir().toUtf8().constData(), data.toUtf8().constData()), 0);
    }
    QTemporaryDir cleanup;
    const std::string folder = data.toStdString();
    // Loosened to 0644, readable by anyone.
    for (const char* file : {"/key.pem", "/tamovox-web.sqlite"})
        ASSERT_EQ(chmod((folder + file).c_str(), 0644), 0);
    WebServerProcess server(TAMOVOX_WEB_SERVER_BINARY, {"--data", folder});
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    for (const char* file : {"/key.pem", "/tamovox-web.sqlite"}) {
        SCOPED_TRACE(file);
        struct stat st{};
        ASSERT_EQ(stat((folder + file).c_str(), &st), 0);
        // On start the server brings both back to owner-only 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    const std::string ca = folder + "/cert.pem";
    struct Case {
        const char* label;
        long tlsMax;
        const char* ciphers;
        bool answered;
    } cases[] = {
        {"the library's choice", 0, "", true},
        {"TLS 1.2 with AES-GCM", CURL_SSLVERSION_MAX_TLSv1_2, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"TLS 1.2 with a CBC suite", CURL_SSLVERSION_MAX_TLSv1_2, "ECDHE-ECDSA-AES128-SHA", false},
        {"TLS 1.1", CURL_SSLVERSION_MAX_TLSv1_1, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HttpsCall https{server.url().toStdString() + "/installer.php", ca};
        https.tlsMax = c.tlsMax;
        https.ciphers = c.ciphers;
        const HttpsReply reply = httpsRequest(https);
        // curl_easy_strerror tells why when the outcome is not the one expected.
        EXPECT_EQ(reply.status == 200, c.answered) << curl_easy_strerror(reply.code);
    }
    const std::string text = folder + "/x509.txt";
    // openssl prints the certificate as text into x509.txt, which is read back.
    ASSERT_EQ(runProgram({"openssl", "x509", "-in", ca, "-noout", "-text"}, {}, text), 0);
    const std::string x509 = readFile(text);
    // CA:FALSE in the basic constraints marks a leaf; no "Certificate Sign" key usage means it
    // signs no other certificate.
    EXPECT_NE(x509.find("CA:FALSE"), std::string::npos) << x509;
    EXPECT_EQ(x509.find("Certificate Sign"), std::string::npos) << "it signs no other certificate";
    server.stop();
    QDir(data).removeRecursively();
}

}  // namespace
