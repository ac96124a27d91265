// The operator's stream socket, the kind `ssh -L` forwards to the web server's host: ctl finds it
// by itself, lines written together are each answered, and an endless line or a connection past
// the limit is cut off while the others go on.
#include "voice_server_process.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace tamovox
