// `tamovox-voice-server ctl`: sends one operator command to a running server and prints its answer.
#include "admin.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamovox::voice {

int runControlCommand(int argc, char** argv)
{
    std::string socketPath = defaultControlSocketPath();
    int i = 0;
    if (i < argc && std::strcmp(argv[i], "--socket") == 0) {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tamovox-voice-server ctl: --socket needs a path\n");
            return 2;
        }
        socketPath = argv[i + 1];
        i += 2;
    }
    if (i >= argc) {
        std::fprintf(stderr,
                     "usage: tamovox-voice-server ctl [--socket PATH] order ACCOUNT update|ban|close|clear\n"
                     "       tamovox-voice-server ctl [--socket PATH] stream CHANNEL FILE.wav\n"
                     "       tamovox-voice-server ctl [--socket PATH] stop CHANNEL\n"
                     "       tamovox-voice-server ctl [--socket PATH] login ADDRESS ACCOUNT\n");
        return 2;
    }
    std::string request;
    for (int k = i; k < argc; ++k) {
        std::string word = argv[k];
        // The server has its own working folder: send the file's absolute path.
        if (k == i + 2 && std::strcmp(argv[i], "stream") == 0) {
            char resolved[PATH_MAX];
            if (!realpath(argv[k], resolved)) {
                std::fprintf(stderr, "tamovox-voice-server ctl: %s: %s\n", argv[k], std::strerror(errno));
                return 1;
            }
            word = resolved;
        }
        request += (k == i ? "" : " ") + word;
    }
    if (sockaddr_un peer{}; socketPath.size() >= sizeof peer.sun_path) {
        std::fprintf(stderr, "tamovox-voice-server ctl: socket path too long\n");
        return 2;
    }
    // Orders go only to a socket in a folder no one else controls.
    if (std::string error; !checkControlFolder(socketPath, false, error)) {
        std::fprintf(stderr, "tamovox-voice-server ctl: %s\n", error.c_str());
        return 1;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    // Autobind to an abstract name so the server can answer.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) != 0) {
        std::fprintf(stderr, "tamovox-voice-server ctl: socket: %s\n", std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return 1;
    }
    sockaddr_un server{};
    server.sun_family = AF_UNIX;
    std::memcpy(server.sun_path, socketPath.c_str(), socketPath.size());
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0) {
        std::fprintf(stderr, "tamovox-voice-server ctl: %s: %s\n", socketPath.c_str(), std::strerror(errno));
        close(fd);
        return 1;
    }
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char reply[512];
    const ssize_t n = recv(fd, reply, sizeof reply - 1, 0);
    close(fd);
    if (n < 0) {
        std::fprintf(stderr, "tamovox-voice-server ctl: no answer from the server\n");
        return 1;
    }
    reply[n] = '\0';
    std::printf("%s\n", reply);
    return std::strncmp(reply, "ok", 2) == 0 ? 0 : 1;
}

}  // namespace tamovox::voice
