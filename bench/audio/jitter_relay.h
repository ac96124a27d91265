// A UDP relay between the clients and the voice server that holds every datagram going to a
// client for a random 0 to maxDelayMs, in order (a datagram never overtakes the one before it to
// the same client, as in a queue that fills and drains): network jitter on demand for the call
// benchmark. Clients
// name the relay's address as their voice server; it listens on the server's 22 ports, gives each
// client socket an upstream socket of its own (so the server still tells the clients apart) and
// sends what the server answers back from the port it came from. Datagrams towards the server
// pass at once.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class JitterRelay {
public:
    JitterRelay() = default;
    ~JitterRelay();
    JitterRelay(const JitterRelay&) = delete;
    JitterRelay& operator=(const JitterRelay&) = delete;

    // False (with why()) when a port cannot be bound.
    bool start(const std::string& listenAddress, const std::string& serverAddress, int maxDelayMs, unsigned seed);
    void stop();
    const std::string& why() const { return why_; }
    long relayed() const { return relayed_; }

private:
    void run();

    std::string listenAddress_, serverAddress_, why_;
    int maxDelayMs_ = 0;
    unsigned seed_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<long> relayed_{0};
    std::vector<int> listening_;  // the server's 22 ports: 11 channel, then 11 control
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace bench
