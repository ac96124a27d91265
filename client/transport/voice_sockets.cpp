// The voice and control sockets, their hellos, and the paths that send on them.
#include "transport_threads.h"

#include "audio_hooks.h"
#include "client/core/shared_state.h"
#include "protocol/channels.h"
#include "send_paths.h"
#include "voice_link.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

namespace tamovox {

namespace {

void sleepMs(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// The presence thread's pace: deadlines one period apart on the monotonic clock, so the rate stays
// 50 a second whatever a send costs. After a stall of more than a period (a suspended machine) it
// starts again from now rather than sending what it missed in a burst.
void presenceSleep(int milliseconds)
{
    static timespec next{};  // presence thread only
    const std::int64_t period = milliseconds * 1'000'000LL;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    auto nanos = [](const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; };
    std::int64_t at = nanos(next) + period;
    if (at < nanos(now) - period || at > nanos(now) + period)
        at = nanos(now) + period;
    next = {static_cast<time_t>(at / 1'000'000'000LL), static_cast<long>(at % 1'000'000'000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
}

void sendPresence(const std::uint8_t* data, std::size_t length, int channelPort)
{
    sendToVoiceServer(shared().sockets.voiceSocket.load(std::memory_order_relaxed), data, length, channelPort);
}

PresenceRotation g_presence;  // set-up writes the hellos here first, then only the presence thread
VoiceSender g_voiceSender;    // audio thread only

}  // namespace

int setupSockets()
{
    SharedState& s = shared();
    // An invalid server address is reported once, here, before any thread sends.
    const bool haveServer = voiceServerAddress() != nullptr;

    // A socket that cannot be made or bound stays -1 and the set-up goes on: its hello is tried
    // and fails, and so does every later send on it, which the lamps and the receive thread show.
    const int voice = openUdpSocket(htonl(INADDR_ANY));
    s.sockets.voiceSocket = voice;
    std::span<std::uint8_t, kPresenceBufferBytes> buffer(g_presence.buffer);
    const std::size_t helloLength = buildHello(buffer.first<kHelloBytes>());
    sendToVoiceServer(voice, g_presence.buffer, helloLength, s.channel.channelPort);
    s.lamps.voiceLink = haveServer ? Lamp::Yellow : Lamp::Red;

    const int control = openUdpSocket(htonl(INADDR_ANY));
    s.sockets.controlSocket = control;
    std::uint8_t controlHello[kControlHelloBytes];
    const std::size_t controlLength = buildControlHello(controlHello);
    sendToVoiceServer(control, controlHello, controlLength, s.channel.channelPort);
    s.lamps.supervisorLink = haveServer ? Lamp::Yellow : Lamp::Red;
    return 0;
}

void presenceThread()
{
    pthread_setname_np(pthread_self(), "tv-presence");  // for top -H and debuggers
    presenceLoop(g_presence, sendPresence, presenceSleep, -1);
}

void sendVoiceBlock(const std::int16_t* block)
{
    SharedState& s = shared();
    const std::size_t length = nextVoiceDatagram(g_voiceSender, s.identity.accountNumber.load(std::memory_order_relaxed), block);
    sendToVoiceServer(s.sockets.voiceSocket.load(std::memory_order_relaxed), g_voiceSender.datagram, length,
                      s.channel.channelPort.load());
    if (audioHooks().captureMeterUpdate)
        audioHooks().captureMeterUpdate(block);
    advanceTransmitChase(g_voiceSender.chase, s.audio.transmitChasePosition, s.lamps.activity);
}

void listRequest(int channelPort)
{
    SharedState& s = shared();
    std::uint8_t request[kRequestBytes];
    const std::size_t length = buildListRequest(request);
    if (sendToVoiceServer(s.sockets.controlSocket.load(std::memory_order_relaxed), request, length,
                          channelPort + kControlPortOffset) < 0)
        s.lamps.supervisorLink = Lamp::Red;
}

void linkBlinkThread()
{
    pthread_setname_np(pthread_self(), "tv-link-blink");  // for top -H and debuggers
    for (;;) {
        sleepMs(kLinkBlinkMs);
        shared().lamps.tcp = Lamp::Blue;
        sleepMs(kLinkBlinkMs);
        shared().lamps.tcp = Lamp::DarkBlue;
    }
}

}  // namespace tamovox
