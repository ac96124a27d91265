// The supervisor thread: the pass of supervisor.h over the control socket and real time.
#include "supervisor.h"

#include "client/core/shared_state.h"
#include "transport_threads.h"
#include "voice_link.h"

#include <pthread.h>

#include <chrono>
#include <thread>

namespace tamovox {

namespace {

void sleepMs(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

int sendControl(const std::uint8_t* data, std::size_t length, int port)
{
    return sendToVoiceServer(shared().sockets.controlSocket.load(std::memory_order_relaxed), data, length, port);
}

std::size_t receiveControl(std::uint8_t* buffer, std::size_t size, int timeoutMs)
{
    const int fd = shared().sockets.controlSocket.load(std::memory_order_relaxed);
    if (fd < 0) {
        sleepMs(timeoutMs);  // what a wait with nothing to read would have taken
        return 0;
    }
    const ssize_t n = receiveFromVoiceServer(fd, buffer, size, timeoutMs);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

void supervisorThread()
{
    pthread_setname_np(pthread_self(), "tv-supervisor");  // for top -H and debuggers
    static SupervisorState state;  // 1 KB, for the life of the process
    const SupervisorIo io{sendControl, receiveControl, sleepMs, carryOutOrder};
    for (;;)
        supervisorPass(state, io);
}

}  // namespace tamovox
