// What 50 datagrams a second cost this machine by themselves: a bare loop that sends them on
// absolute 20 ms deadlines to a reader on loopback, as the client's presence thread must. Its own
// CPU share (which on loopback includes delivering each datagram) is the floor under any idle
// figure of the client.
//   presence_floor [SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char* argv[])
{
    const int seconds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 10);
    const int reader = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof to;
    if (reader < 0 || sender < 0 || bind(reader, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        getsockname(reader, reinterpret_cast<sockaddr*>(&to), &length) != 0) {
        std::perror("presence_floor: socket");
        return 1;
    }
    std::atomic<bool> run{true};
    std::thread drain([&] {
        char datagram[2048];
        while (run)
            recv(reader, datagram, sizeof datagram, 0);
    });
    const char presence[64] = "presence";
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const double start = threadCpuMs();
    for (int i = 0; i < seconds * 50; ++i) {
        next.tv_nsec += 20'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        sendto(sender, presence, sizeof presence, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    const double msPerSecond = (threadCpuMs() - start) / seconds;
    run = false;
    sendto(sender, presence, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);  // ends the reader's wait
    drain.join();
    std::printf("machine floor: 50 datagrams a second from a bare loop (what presence must send) cost %.2f %% of a core here\n",
                msPerSecond / 10);
    return 0;
}
