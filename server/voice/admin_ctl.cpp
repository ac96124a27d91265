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

namespace {

// Silent covers both a timeout and an empty stream reply, which runControlCommand reports
// differently from a failed send.
enum class Outcome { Answered, Silent, Failed };  // Failed leaves errno set
// Five seconds for a reply on either socket type, set as SO_RCVTIMEO once the request has gone
// out.
constexpr timeval kAnswerWait{5, 0};

// One socket of type, closed when it goes out of scope.
struct Socket {
    int fd;
    // SOCK_CLOEXEC keeps the descriptor from leaking into any program this process might exec.
    explicit Socket(int type) : fd(socket(AF_UNIX, type | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};

Outcome askByDatagram(const sockaddr_un& server, const std::string& request, std::string& reply)
{
    Socket s(SOCK_DGRAM);
    // self holds only the family, and the bind length below covers just that field; that is the
    // form that triggers autobinding.
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    // Autobind to an abstract name so the server can answer.
    if (s.fd < 0 || bind(s.fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) != 0 ||
        sendto(s.fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server) < 0)
        return Outcome::Failed;
    // recv then fails after five seconds without a reply, and that counts as Silent, not Failed.
    setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof kAnswerWait);
    // A reply longer than 512 bytes arrives cut to 512, since recv discards the rest of a
    // datagram.
    char answer[512];
    const ssize_t n = recv(s.fd, answer, sizeof answer, 0);
    if (n < 0)
        return Outcome::Silent;
    reply.assign(answer, static_cast<std::size_t>(n));
    return Outcome::Answered;
}

Outcome askByStream(const sockaddr_un& server, const std::string& request, std::string& reply)
{
    Socket s(SOCK_STREAM);
    // A stream has no message boundaries, so the newline marks where the command ends.
    const std::string line = request + "\n";
    if (s.fd < 0 || connect(s.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
        write(s.fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return Outcome::Failed;
    setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof kAnswerWait);
    reply.clear();
    char c;
    // Reading byte by byte consumes nothing after the first newline; the loop also ends at 512
    // bytes, at end of stream, or at the timeout.
    while (reply.size() < 512 && read(s.fd, &c, 1) == 1 && c != '\n')
        reply += c;
    return reply.empty() ? Outcome::Silent : Outcome::Answered;
}

}  // namespace

int runControlCommand(int argc, char** argv)
{
    std::string socketPath = defaultControlSocketPath();
    int i = 0;
    // --socket is recognized only as the first word; argv here already starts after "ctl".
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
    // Words are joined by single blanks, so the server sees one canonical line whatever the shell
    // spacing was.
    for (int k = i; k < argc; ++k) {
        std::string word = argv[k];
        // The server has its own working folder: send the file's absolute path.
        if (k == i + 2 && std::strcmp(argv[i], "stream") == 0) {
            char resolved[PATH_MAX];
            // realpath also requires the file to exist, so a missing file is reported here instead
            // of by the server.
            if (!realpath(argv[k], resolved)) {
                std::fprintf(stderr, "tamovox-voice-server ctl: %s: %s\n", argv[k], std::strerror(errno));
                return 1;
            }
            word = resolved;
        }
        request += (k == i ? "" : " ") + word;
    }
    // A newline inside one argument would make the stream fallback see two commands, so such a
    // request is refused.
    if (request.find('\n') != std::string::npos) {
        std::fprintf(stderr, "tamovox-voice-server ctl: a command is one line\n");
        return 2;
    }
    // sun_path needs room for a terminator after the path; server below is zero-filled, so copying
    // size bytes leaves that terminator in place.
    if (sockaddr_un peer{}; socketPath.size() >= sizeof peer.sun_path) {
        std::fprintf(stderr, "tamovox-voice-server ctl: socket path too long\n");
        return 2;
    }
    // Orders go only to a socket in a folder no one else controls.
    if (std::string error; !checkControlFolder(socketPath, false, error)) {
        std::fprintf(stderr, "tamovox-voice-server ctl: %s\n", error.c_str());
        return 1;
    }
    sockaddr_un server{};
    server.sun_family = AF_UNIX;
    std::memcpy(server.sun_path, socketPath.c_str(), socketPath.size());
    std::string reply;
    // The operator socket, or the stream end of one forwarded over ssh.
    Outcome outcome = askByDatagram(server, request, reply);
    // A stream socket refuses sendto with EPROTOTYPE, which is how the stream end is told apart;
    // any other errno is a real failure.
    if (outcome == Outcome::Failed && errno == EPROTOTYPE)
        outcome = askByStream(server, request, reply);
    if (outcome == Outcome::Failed) {
        std::fprintf(stderr, "tamovox-voice-server ctl: %s: %s\n", socketPath.c_str(), std::strerror(errno));
        return 1;
    }
    if (outcome == Outcome::Silent) {
        std::fprintf(stderr, "tamovox-voice-server ctl: no answer from the server\n");
        return 1;
    }
    std::printf("%s\n", reply.c_str());
    // Exit 0 only for a reply beginning with "ok"; "error: ..." and anything else give 1, and
    // usage mistakes gave 2.
    return reply.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace tamovox::voice
