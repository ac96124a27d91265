// Blocking HTTPS exchanges with the web server; each body lands in the shared responseBuffer.
// Any thread. An exchange and the reading of its body hold the response buffer (ResponseHold),
// so the device thread's USB icon fetch never overwrites a body the main thread is reading.
#pragma once

#include "client/core/lamp_colours.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tamovox {

inline constexpr long kConnectTimeoutMs = 3000;    // the server is one hop away or not there
inline constexpr long kExchangeTimeoutMs = 10000;  // a whole exchange, body included
// A long exchange (the shared picture, ten megabytes either way) has no limit on the whole: a
// home uplink takes minutes over it. It fails when slower than this for this long.
inline constexpr long kLowSpeedBytesPerSecond = 1000;
inline constexpr long kLowSpeedSeconds = 20;
inline constexpr long kCancelCheckMs = 100;  // a stop asked is seen within this


// The three web lamp counts, one per kind of operation.
enum class WebLampCounter { AccountFetch = 0, HttpGet = 1, Upload = 2 };

// Holds responseBuffer for this thread: from the request until its body has been read.
// Re-entrant on one thread (the account fetch holds it around its exchange and decoding).
class ResponseHold {
public:
    ResponseHold();
    ~ResponseHold();
    ResponseHold(const ResponseHold&) = delete;
    ResponseHold& operator=(const ResponseHold&) = delete;
};

// The response buffer, allocated on first use when start-up has not done it.
char* responseBuffer();

// Base address from TAMOVOX_WEB_URL, without a trailing slash.
std::string webBaseUrl();

// Green for four exchanges of one operation, blue for the next four.
void updateWebLamp(WebLampCounter counter);
// The lamp state the count selects and the count that follows it (pure).
Lamp webLampStateFor(int count);
int nextWebLampCount(int count);

enum class HttpError {
    None,
    NoHandle,   // no response buffer or no transfer handle: nothing was sent
    Transport,  // no complete answer: refused, unreachable, TLS, or a time-out
    Cancelled,  // stopped on the caller's request
};

// Follows a long exchange and stops it. The exchange runs on one thread; any thread may ask it
// to stop.
struct TransferControl {
    std::atomic<bool> stop{false};
    // Called on the exchange's thread as bytes go out (a body sent) or come in (a body received):
    // done of total, total 0 while unknown. Bytes out count once the peer has them, not when they
    // are queued in this machine.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// The outcome of one exchange once its response has been read.
struct [[nodiscard]] HttpResult {
    HttpError error = HttpError::None;
    long status = -1;            // HTTP status, -1 when none came back
    std::size_t bodyLength = 0;  // bytes stored in responseBuffer (0 unless the status is 200)
    int transportCode = 0;       // the transfer library's code of a Transport failure

    bool failed() const { return error != HttpError::None; }
    // An answer with a body to read.
    bool hasBody() const { return !failed() && status == 200 && bodyLength > 0; }
    // An answer without content: a status other than 200, or an empty body.
    bool noContent() const { return !failed() && !hasBody(); }
};

// One GET of path (already built), with the given lamp count. With a control, the exchange is a
// long one (no limit on the whole, kLowSpeed* instead), followed and stoppable.
HttpResult httpGetPath(std::string_view path, WebLampCounter counter, TransferControl* control = nullptr);

// GET of buildImagePath(base, number, kind) with httpGet's own lamp count.
HttpResult httpGet(std::string_view base, int number, int kind, TransferControl* control = nullptr);

// POST of length body bytes with "Content-Type: multipart/form-data"; a transport failure is
// also written as a diagnostic line. The response body, if 200, is in responseBuffer.
HttpResult httpPost(std::string_view path, const std::uint8_t* body, std::size_t length,
                    TransferControl* control = nullptr);

// Why a Transport failure happened, in French for the user (transportCode of a result).
std::string transportFailureText(int transportCode);

// The body store rule: appends chunk at total unless that would pass the buffer's size.
// Returns false (nothing stored) when the chunk would overflow. Pure; the write callback uses it.
bool storeBodyChunk(char* buffer, std::size_t capacity, std::size_t& total, const char* chunk, std::size_t n);
// Terminates a body shorter than the buffer's size - 1, as the text replies expect.
void terminateBody(char* buffer, std::size_t capacity, std::size_t total);

}  // namespace tamovox
