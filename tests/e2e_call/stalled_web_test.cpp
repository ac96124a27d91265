// A web server that stalls on the speaker's picture must not freeze the window: while the picture
// request hangs, a channel key moves the presence to the new channel's port and push-to-talk
// still sends voice. The test plays the voice server itself, on the network's loopback address.
#include "call_fixture.h"

#include "protocol/channels.h"
#include "protocol/datagrams.h"
#include "protocol/web_text.h"
#include "server/web/certificate.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace tamovox::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The picture request is held 12 s, far beyond the 1000 ms allowed for the channel key's presence
// and the 5000 ms for voice, so both checks can fall inside the hang; stalling() is still read
// after each to prove they did.
constexpr int kStallMs = 12000;
constexpr int kArrivalMs = 30000;  // generous: only a fault takes this long
// kOwnAccount is the number the login reply carries; kSpeaker is a different number, used to name
// the talker in the relayed silence, so the voice comes from an account other than the client's
// own.
constexpr int kOwnAccount = 20001;
constexpr int kSpeaker = 20002;

// A TLS web server answering the login as an enrolled account, that holds the speaker's picture
// request for kStallMs.
class StallingWebServer {
public:
    explicit StallingWebServer(const std::string& dir)
    {
        const std::string cert = dir + "/web-cert.pem";
        const std::string key = dir + "/web-key.pem";
        web::ensureCertificate(cert, key, "127.0.0.1");
        caFile_ = cert;
        server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        // The login lookup reply is zero-filled to kLookupReplyBytes, with the account digits at
        // kLookupNumberOffset and the name at kLookupNameOffset; that name is the one the test
        // later waits for in the greeting.
        server_->Get(R"(/Hw7rTq2Lmc\.php)", [](const httplib::Request&, httplib::Response& res) {
            std::string body(kLookupReplyBytes, '\0');
            body.replace(kLookupNumberOffset, kLookupNumberBytes, std::to_string(kOwnAccount));
            body.replace(kLookupNameOffset, 3, "Ana");
            res.set_content(body, "application/octet-stream");
        });
        server_->Get(R"(/users/\d+/client\.xml)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<PRENOM>Ana</PRENOM><VILLE>Nantes</VILLE>", "text/xml");
        });
        server_->Get(R"(/users/\d+/params\.xml)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<BACKGROUND>0</BACKGROUND>", "text/xml");
        });
        // stalling_ is true only while this handler waits, in 20 ms steps, for up to kStallMs.
        // Setting stopping_ cuts the wait short at teardown, and the 404 afterwards does not
        // matter because only the hang is tested.
        server_->Get(R"(/users/images\.php)", [this](const httplib::Request&, httplib::Response& res) {
            stalling_ = true;
            const auto until = Clock::now() + std::chrono::milliseconds(kStallMs);
            while (!stopping_ && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stalling_ = false;
            res.status = 404;
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~StallingWebServer()
    {
        // stopping_ is set before stop() so that a handler still in the stall loop leaves it
        // within about 20 ms, and the join can finish.
        stopping_ = true;
        server_->stop();
        thread_.join();
    }
    std::vector<std::string> clientEnv() const
    {
        return {"TAMOVOX_WEB_URL=https://localhost:" + std::to_string(port_), "TAMOVOX_CA_FILE=" + caFile_, "NO_PROXY=*"};
    }
    bool stalling() const { return stalling_; }

private:
    std::string caFile_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stalling_{false};
    std::atomic<bool> stopping_{false};
};

// One UDP port of the pretend voice server.
class ServerPort {
public:
    ServerPort(const std::string& address, int port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        // bound_ is false if either socket or bind failed; an open descriptor is closed by the
        // destructor in both cases.
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    ~ServerPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool bound() const { return bound_; }

    // Waits for a datagram of the given kind from the client; its sender is kept for replies.
    bool waitFor(ClientDatagramKind kind, int timeoutMs)
    {
        // Each attempt reads every queued datagram without blocking and keeps the latest sender.
        // It succeeds at the first datagram of the wanted kind; datagrams of other kinds are
        // consumed and lost, and an empty queue makes waitUntil retry 5 ms later.
        return waitUntil(
            [&] {
                std::uint8_t buffer[kReceiveBufferBytes];
                while (true) {
                    sockaddr_in from{};
                    socklen_t size = sizeof from;
                    const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
                    if (n < 0)
                        return false;
                    client_ = from;
                    if (parseClientDatagram({buffer, static_cast<std::size_t>(n)}).kind == kind)
                        return true;
                }
            },
            timeoutMs, 5);
    }
    void drain()
    {
        std::uint8_t buffer[kReceiveBufferBytes];
        while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
        }
    }
    // A silent voice datagram that names the speaker, as the server relays one.
    void sendSilence(std::uint8_t sequence, std::uint16_t talker)
    {
        std::uint8_t datagram[kVoiceDatagramBytes];
        // The empty payload makes it silent. It goes to client_, which stays zeroed until waitFor
        // has received something, so waitFor must run first.
        const std::size_t n = buildServerVoice(datagram, kTypeVoice, sequence, talker, {});
        sendto(fd_, datagram, n, 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    sockaddr_in client_{};
};

TEST(StalledWebServer, ChannelKeysAndPushToTalkGoOnWhileTheSpeakerPictureHangs)
{
    if (std::string why = CallNetwork::missingPrerequisite(); !why.empty())
        GTEST_SKIP() << why;
    CallNetwork net;
    ASSERT_TRUE(net.startPulse({"ear", "--mouth", "mouth=440"})) << net.why();
    ASSERT_TRUE(net.startDisplay()) << net.why();
    // Both ports are bound before the client starts, so none of its presences are dropped. Key 4
    // is expected to move the presence to kFirstChannelPort + 4.
    ServerPort welcome(net.address(), kFirstChannelPort);
    ServerPort fourth(net.address(), kFirstChannelPort + 4);
    ASSERT_TRUE(welcome.bound() && fourth.bound());
    StallingWebServer web(net.dir());

    Child client = net.startClient({"a", "2000000000000001", "mouth.monitor", "ear", web.clientEnv()});
    const unsigned long window = net.mainWindowOf(client);
    ASSERT_NE(window, 0u) << readFile(client.log);
    ASSERT_TRUE(waitForText(client.log, "greeting: Bonjour Ana.", kArrivalMs)) << readFile(client.log);
    // Besides proving the presence, this records the client's address, which sendSilence needs.
    ASSERT_TRUE(welcome.waitFor(ClientDatagramKind::Presence, kArrivalMs)) << "no presence on the first channel";

    // Someone speaks: the speaker timer asks for the picture, and the web server holds it.
    std::uint8_t sequence = 0;
    // Silence is resent every 100 ms, with a rising sequence, until the picture handler reports
    // that it is stalling.
    ASSERT_TRUE(waitUntil(
        [&] {
            welcome.sendSilence(++sequence, kSpeaker);
            return web.stalling();
        },
        kArrivalMs, 100))
        << "the speaker's picture was never asked for\n" << readFile(client.log);

    const auto pressed = Clock::now();
    ASSERT_TRUE(net.keyDown(window, "4"));
    ASSERT_TRUE(net.keyUp(window, "4"));
    // drain discards anything already queued, so only a presence received after this point can
    // pass the 1000 ms wait.
    fourth.drain();
    ASSERT_TRUE(fourth.waitFor(ClientDatagramKind::Presence, 1000)) << "the channel key waited for the web server";
    const auto moved = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count();
    std::printf("presence on the new channel %lld ms after the key\n", static_cast<long long>(moved));
    EXPECT_TRUE(web.stalling()) << "the picture request ended before the check: the test proved nothing";

    ASSERT_TRUE(net.keyDown(window, "space"));
    // This is not asserted, so the key is released below even when no voice arrives.
    const bool voiceSent = fourth.waitFor(ClientDatagramKind::Voice, 5000);
    // It is read right after the voice wait, so it tells whether the hang still covered that
    // moment.
    const bool stillStalling = web.stalling();
    EXPECT_TRUE(net.keyUp(window, "space"));
    EXPECT_TRUE(voiceSent) << "push-to-talk sent no voice\n" << readFile(client.log);
    EXPECT_TRUE(stillStalling) << "the picture request ended before the voice came: the test proved nothing";
    EXPECT_TRUE(alive(client));
}

}  // namespace
}  // namespace tamovox::e2e
