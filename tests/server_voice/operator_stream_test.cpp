// The operator's sockets: the stream socket, the kind `ssh -L` forwards to the web server's host
// (ctl finds it by itself, lines written together are each answered, an endless line or a
// connection past the limit is cut off while the others go on); the login sockets, which take
// nothing but logins; and the files a stream command names, opened once and checked on that very
// descriptor.
#include "voice_server_process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

namespace tamovox {
namespace {

using namespace tamovox::testing;

int connectStream(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The next line from fd within 10 s; "<closed>" at its end, "<silent>" when nothing came.
std::string readLine(int fd)
{
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000 * deadlineScale()) <= 0)
            return "<silent>";
        char c;
        if (read(fd, &c, 1) != 1)
            return "<closed>";
        if (c == '\n')
            return line;
        line += c;
    }
}

void writeAll(int fd, const std::string& text)
{
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(OperatorStream, TakesTheSameCommandsOneALine)
{
    LoopbackAddress address;
    ASSERT_FALSE(address.text().empty()) << "no loopback address could be had";
    VoiceServerProcess server(address.text(), "login", true);
    ASSERT_TRUE(server.running()) << server.why();

    // ctl's datagram meets a stream socket, is refused for its type, and goes as a line instead.
    EXPECT_EQ(server.ctl({"login", "127.0.3.9", "513"}, server.streamPath()), 0);
    EXPECT_NE(readFile(server.ctlLog()).find("ok login 127.0.3.9 513"), std::string::npos) << readFile(server.ctlLog());

    // Eight connections at once, each answered before the next opens.
    std::vector<int> connections;
    for (int k = 0; k < 8; ++k) {
        connections.push_back(connectStream(server.streamPath()));
        ASSERT_GE(connections.back(), 0);
        writeAll(connections.back(), "stop 0\n");
        ASSERT_EQ(readLine(connections.back()), "ok stopped channel 0") << k;
    }
    writeAll(connections[0], "login 10.0.0.1 1\nbogus\n");
    EXPECT_EQ(readLine(connections[0]), "ok login 10.0.0.1 1");
    EXPECT_EQ(readLine(connections[0]), "error: unknown command");
    // A ninth connection is closed at once; the eight others are still served.
    const int ninth = connectStream(server.streamPath());
    ASSERT_GE(ninth, 0);
    EXPECT_EQ(readLine(ninth), "<closed>");
    close(ninth);
    writeAll(connections[7], "stop 3\n");
    EXPECT_EQ(readLine(connections[7]), "ok stopped channel 3");
    // A line that never ends is cut off.
    writeAll(connections[1], std::string(2000, 'x'));
    EXPECT_EQ(readLine(connections[1]), "error: line too long");
    EXPECT_EQ(readLine(connections[1]), "<closed>");
    for (int fd : connections)
        close(fd);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(server.streamPath()));
}

TEST(OperatorStream, LoginSocketsTakeLoginsAndNothingElse)
{
    LoopbackAddress address;
    ASSERT_FALSE(address.text().empty()) << "no loopback address could be had";
    VoiceServerProcess server(address.text(), "login", true);
    ASSERT_TRUE(server.running()) << server.why();
    const std::string wav = server.folder() + "/tone.wav";
    writeSineWav(wav, 8000, 1, 0.2, 400.0);
    struct Case {
        std::vector<std::string> command;
        bool taken;
    };
    const Case cases[] = {
        {{"login", "127.0.3.9", "513"}, true},
        {{"login", "127.0.3.10", "514", "600"}, true},  // told again after a restart, with its age
        {{"order", "513", "ban"}, false},
        {{"stream", "3", wav}, false},
        {{"stop", "3"}, false},
    };
    for (const std::string& socket : {server.loginPath(), server.loginStreamPath()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(socket + " " + c.command[0]);
            std::remove(server.ctlLog().c_str());
            EXPECT_EQ(server.ctl(c.command, socket) == 0, c.taken);
            if (!c.taken) {
                EXPECT_NE(readFile(server.ctlLog()).find("error: this socket takes only login lines"), std::string::npos)
                    << readFile(server.ctlLog());
            }
        }
    }
    // The operator's own socket still takes every command.
    EXPECT_EQ(server.ctl({"order", "513", "ban"}), 0);
    struct stat st{};
    ASSERT_EQ(stat(server.loginPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u) << "the web server's user may be another of the group";
    EXPECT_EQ(server.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(server.loginPath()));
    EXPECT_FALSE(std::filesystem::exists(server.loginStreamPath()));
}

TEST(OperatorStream, AStreamedFileIsOpenedOnceAndMustBeARegularWav)
{
    LoopbackAddress address;
    ASSERT_FALSE(address.text().empty()) << "no loopback address could be had";
    VoiceServerProcess server(address.text(), "open", true);
    ASSERT_TRUE(server.running()) << server.why();
    // Lines straight to the server: ctl would resolve a link for the operator first.
    const int operatorLine = connectStream(server.streamPath());
    ASSERT_GE(operatorLine, 0);
    const std::string folder = server.folder();
    writeSineWav(folder + "/tone.wav", 8000, 2, 0.2, 400.0);
    ASSERT_EQ(symlink((folder + "/tone.wav").c_str(), (folder + "/link.wav").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo.wav").c_str(), 0600), 0);
    std::ofstream(folder + "/text.wav") << "not a sound";
    // Larger than allowed, without writing it: the size alone refuses it.
    const int big = open((folder + "/big.wav").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(big, 0);
    ASSERT_EQ(ftruncate(big, (200LL << 20) + 1), 0);
    close(big);
    struct Case {
        std::string file;
        const char* answer;
    };
    const Case cases[] = {
        {folder + "/tone.wav", "ok streaming 0.2 s to channel 2"},
        {folder + "/link.wav", "a symbolic link is not followed"},
        {folder + "/fifo.wav", "is not a regular file of at most 200 MB"},  // and open() does not wait for a writer
        {"/dev/zero", "is not a regular file of at most 200 MB"},
        {folder, "is not a regular file of at most 200 MB"},
        {folder + "/big.wav", "is not a regular file of at most 200 MB"},
        {folder + "/text.wav", "is not a readable 16-bit PCM WAV file"},
        {folder + "/missing.wav", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeAll(operatorLine, "stream 2 " + c.file + "\n");
        const std::string answer = readLine(operatorLine);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
    }
    close(operatorLine);
    EXPECT_TRUE(waitForText(folder + "/server.log", "operator: streaming " + folder + "/tone.wav (0.2 s) to channel 2", 10000))
        << server.log();
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace tamovox
