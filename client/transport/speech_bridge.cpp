// The loopback socket towards the speech companion: texts and the quit byte out, push-to-talk in.
#include "transport_threads.h"

#include "protocol/windows1252.h"

#include "client/core/config.h"
#include "client/core/lifecycle_log.h"
#include "client/core/shared_state.h"
#include "protocol/channels.h"
#include "protocol/datagrams.h"
#include "voice_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace tamovox {

namespace {

constexpr int kSpeechPollMs = 100;

void sendToCompanion(const std::uint8_t* data, std::size_t length)
{
    const int fd = shared().sockets.loopbackSocket.load(std::memory_order_acquire);
    if (fd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, kSpeechCompanionAddress, &to.sin_addr);
    to.sin_port = htons(static_cast<std::uint16_t>(config().companionPort));
    sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

void setupLoopbackSocket()
{
    if (config().companionPortRejected)
        logDiagnostic("TAMOVOX_COMPANION_PORT n'est pas un numéro de port ; port " + std::to_string(config().companionPort) +
                      " utilisé");
    // Local only: nobody on the network may press this client's push-to-talk.
    const int fd = openUdpSocket(htonl(INADDR_LOOPBACK));
    // The speech thread is already polling: publish the descriptor once it is bound (release).
    shared().sockets.loopbackSocket.store(fd, std::memory_order_release);
}

int speak(const char* text)
{
    const std::string ansi = utf8ToWindows1252(text ? text : "");
    std::uint8_t datagram[kSpeechDatagramMaxBytes];
    const std::size_t length = buildSpeechText(datagram, ansi.c_str());
    sendToCompanion(datagram, length);
    return 0;
}

void quitCompanion()
{
    std::uint8_t datagram[1];
    sendToCompanion(datagram, buildSpeechQuit(datagram));
}

namespace {

// Only the companion presses push-to-talk: 127.0.0.1 at its port, which it holds while it runs.
// Any other local user's datagram to this port is dropped.
bool fromCompanion(const sockaddr_in& from, socklen_t length)
{
    return length == sizeof from && from.sin_family == AF_INET && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
           ntohs(from.sin_port) == config().companionPort;
}

}  // namespace

void speechReceiveThread()
{
    std::uint8_t buffer[kReceiveBufferBytes];
    for (;;) {
        const int fd = shared().sockets.loopbackSocket.load(std::memory_order_acquire);  // set up after this thread starts
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = fd < 0 ? -1 : recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // Not set up yet, or gone at shutdown: no busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(kSpeechPollMs));
            continue;
        }
        // Each datagram at once: a stranger's flood must not queue the companion's press behind it.
        if (n > 0 && fromCompanion(from, fromLength)) {
            const int state = parseSpeechCommand(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
            if (state)
                setManualPushToTalk(state);  // under the push-to-talk lock
        }
    }
}

}  // namespace tamovox
