/*
 * Reads the voice server's IPv4 address from the configuration once, opens UDP sockets, sends
 * datagrams to that address and receives only datagrams whose source address matches it.
 * voiceServerAddress gates everything else: when it returns null, sendToVoiceServer refuses every
 * send and isFromVoiceServer rejects every source. receiveFromVoiceServer polls against one fixed
 * deadline and drops datagrams from any other host until one from the server arrives or the time
 * runs out.
 */
#include "voice_link.h"

#include "client/core/config.h"
#include "client/core/lifecycle_log.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace tamovox {

bool parseVoiceServerAddress(const char* text, in_addr& out)
{
    // inet_pton returns 1 only for a well-formed IPv4 literal, so 0 and -1 both give false; a null
    // text is refused before it is called.
    return text && inet_pton(AF_INET, text, &out) == 1;
}

const in_addr* voiceServerAddress()
{
    // A magic static: parsed once, safely, by whichever thread sends first.
    static const in_addr* address = [] () -> const in_addr* {
        // Static, so the pointer handed out stays valid for the life of the process.
        static in_addr parsed{};
        const char* text = config().voiceServer.c_str();
        if (parseVoiceServerAddress(text, parsed))
            return &parsed;
        // Falling back to the default would send a user's voice to the wrong host: send nothing.
        logDiagnostic(std::string("TAMOVOX_VOICE_SERVER=\"") + text +
                      "\" n'est pas une adresse IPv4 ; aucun datagramme ne sera envoyé au serveur vocal");
        return nullptr;
    }();
    return address;
}

// The address is in network byte order, for example htonl(INADDR_ANY); port 0 lets the kernel
// choose an ephemeral port.
int openUdpSocket(std::uint32_t address)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = 0;
    // When bind fails, the descriptor is closed before returning, so the caller gets -1 exactly as
    // when socket fails.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int sendToVoiceServer(int fd, const std::uint8_t* data, std::size_t length, int port)
{
    const in_addr* server = voiceServerAddress();
    if (fd < 0 || !server)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = *server;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    // MSG_NOSIGNAL stops a failed send from raising SIGPIPE.
    const ssize_t sent = sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

bool isFromVoiceServer(const sockaddr_storage& from)
{
    const in_addr* server = voiceServerAddress();
    // Only the address is compared, not the port; a source of any other family, such as IPv6,
    // never matches.
    return server && from.ss_family == AF_INET &&
           reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr == server->s_addr;
}

ssize_t receiveFromVoiceServer(int fd, std::uint8_t* buffer, std::size_t size, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once. Each pass waits only for what is left: with a timeout of 100 ms
    // and a stranger's datagram at 30 ms, the next poll waits about 70 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Another sender's datagrams do not stretch the wait for the server's.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // A negative remainder is clamped to 0, because a negative timeout would make poll wait
        // forever.
        const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
        if (ready <= 0)
            return ready < 0 && errno != EINTR ? -1 : 0;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        // MSG_DONTWAIT because poll has already reported the socket readable; a datagram longer
        // than size is cut to size.
        const ssize_t n = recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? 0 : -1;
        // A datagram from anyone else is discarded and the loop polls again for the remaining
        // time.
        if (isFromVoiceServer(from))
            return n;
    }
}

}  // namespace tamovox
