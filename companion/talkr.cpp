// talkr, the speech companion: speaks the texts the client sends with espeak-ng, quits on
// request, and keys the client's push-to-talk from its keyboard ("t" + Enter presses, "r" +
// Enter releases). It listens on 127.0.0.1 only, takes texts and its quit byte only from
// 127.0.0.1 (another loopback address is another program's), and answers the address the client
// wrote from.
#include "protocol/channels.h"
#include "protocol/datagrams.h"
#include "protocol/version.h"
#include "protocol/windows1252.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The process environment, handed to posix_spawnp so espeak-ng inherits it.
extern char** environ;

namespace {


// Process id of the espeak-ng speaking now, or -1 when there is none; main's loop clears it once
// the child has exited.
pid_t g_speaker = -1;

void stopSpeaking()
{
    if (g_speaker > 0) {
        // waitpid blocks until the child ends and reaps it, so no zombie is left before the next
        // text.
        kill(g_speaker, SIGTERM);
        waitpid(g_speaker, nullptr, 0);
        g_speaker = -1;
    }
}

// A new text cuts the one being spoken, as a help tip replaces the previous one.
void speak(const std::string& utf8, const char* voice)
{
    stopSpeaking();
    // '--' ends the options, so a text starting with '-' is spoken rather than taken as an option.
    const char* argv[] = {"espeak-ng", "-v", voice, "--", utf8.c_str(), nullptr};
    // posix_spawnp looks espeak-ng up in PATH; on failure the text is dropped with a message.
    if (posix_spawnp(&g_speaker, "espeak-ng", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fprintf(stderr, "talkr: espeak-ng introuvable, texte non prononcé\n");
        g_speaker = -1;
    }
}

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: talkr [--port N] [--voice V]\n"
                 "       talkr --help | --version\n"
                 "  Prononce les textes envoyés par Tamo-Vox (UDP 127.0.0.1:5555) avec espeak-ng.\n"
                 "  --port N   port UDP sur 127.0.0.1 (5555 par défaut)\n"
                 "  --voice V  voix d'espeak-ng (fr par défaut)\n"
                 "  Au clavier : t + Entrée appuie sur l'alternat, r + Entrée le relâche, q + Entrée quitte.\n");
}

}  // namespace

int main(int argc, char* argv[])
{
    int port = tamovox::kSpeechCompanionPort;
    const char* voice = "fr";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
            // atoi gives 0 for a non-number, which the range check below refuses.
            port = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--voice") && i + 1 < argc) {
            voice = argv[++i];
        } else if (!std::strcmp(argv[i], "--help")) {
            usage(stdout);
            return 0;
        } else if (!std::strcmp(argv[i], "--version")) {
            std::printf("talkr %s\n", tamovox::kProjectVersion);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (port <= 0 || port > 65535) {
        usage(stderr);
        return 2;
    }
    // The default disposition keeps exited children waitable; with SIGCHLD ignored they would be
    // reaped at once and waitpid would fail.
    signal(SIGCHLD, SIG_DFL);
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "talkr: le port 127.0.0.1:%d est déjà pris (%s)\n", port, std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "talkr: à l'écoute sur 127.0.0.1:%d\n", port);

    // The last address a valid datagram came from; the keyboard's press and release go there.
    sockaddr_in client{};
    bool haveClient = false;
    pollfd fds[2] = {{sock, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        // stdin is polled only when it is a terminal. The 1000 ms timeout wakes the loop at least
        // once a second to reap a finished espeak-ng, and a poll error other than EINTR ends
        // talkr.
        if (poll(fds, isatty(STDIN_FILENO) ? 2 : 1, 1000) < 0 && errno != EINTR)
            break;
        // A non-blocking reap; it clears g_speaker so stopSpeaking does not signal a process that
        // has already finished.
        if (g_speaker > 0 && waitpid(g_speaker, nullptr, WNOHANG) == g_speaker)
            g_speaker = -1;
        if (fds[0].revents & POLLIN) {
            unsigned char buffer[1024];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(sock, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0 || length != sizeof from || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
                continue;
            // Any accepted datagram names the client, whatever its type.
            client = from;
            haveClient = true;
            if (buffer[0] == tamovox::kTypeSpeechQuit)
                break;
            // The bytes after the type byte are Windows-1252 text, at most 1023 of them here; a
            // text datagram holding only the type byte is ignored.
            if (buffer[0] == tamovox::kTypeSpeechText && n > 1)
                speak(tamovox::windows1252ToUtf8(std::string(reinterpret_cast<char*>(buffer) + 1, static_cast<std::size_t>(n - 1))),
                      voice);
        }
        if (fds[1].revents & POLLIN) {
            char line[64];
            // End of input on stdin also ends talkr.
            if (!std::fgets(line, sizeof line, stdin))
                break;
            const char key = line[0];
            if (key == 'q')
                break;
            if ((key == 't' || key == 'r') && haveClient) {
                // The key becomes one byte, 'T' to press and 'R' to release, sent to the client's
                // own address.
                const char byte = key == 't' ? 'T' : 'R';
                sendto(sock, &byte, 1, 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
            } else if (key == 't' || key == 'r') {
                std::fprintf(stderr, "talkr: aucun client Tamo-Vox ne s'est encore annoncé\n");
            }
        }
    }
    // Cuts any speech still running and reaps it before exit.
    stopSpeaking();
    close(sock);
    return 0;
}
