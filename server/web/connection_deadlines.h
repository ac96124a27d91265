// How long a connection may hold the server, whatever it sends. Rules:
// - From its start, or from the end of its previous exchange, the TLS handshake and the next
//   request's headers must be in within the header time; bytes that trickle in do not extend it.
// - From the end of the headers, the body must be in and the reply out within the request time.
// Pure over the injected time: the engine reports each step and shuts down the sockets named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tamovox::web {

class ConnectionDeadlines {
public:
    ConnectionDeadlines(std::int64_t headerMs, std::int64_t requestMs) : headerMs_(headerMs), requestMs_(requestMs) {}

    void opened(std::uintptr_t id, int fd, std::int64_t nowMs) { entries_[id] = {fd, nowMs + headerMs_, false}; }
    void headersIn(std::uintptr_t id, std::int64_t nowMs) { extend(id, nowMs + requestMs_); }
    void exchangeDone(std::uintptr_t id, std::int64_t nowMs) { extend(id, nowMs + headerMs_); }
    void closed(std::uintptr_t id) { entries_.erase(id); }

    // The sockets past their deadline, each named once.
    std::vector<int> overdue(std::int64_t nowMs)
    {
        std::vector<int> fds;
        for (auto& [id, entry] : entries_)
            if (!entry.named && nowMs >= entry.deadlineMs) {
                entry.named = true;
                fds.push_back(entry.fd);
            }
        return fds;
    }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        int fd;
        std::int64_t deadlineMs;
        bool named;
    };
    void extend(std::uintptr_t id, std::int64_t deadlineMs)
    {
        if (const auto it = entries_.find(id); it != entries_.end() && !it->second.named)
            it->second.deadlineMs = deadlineMs;
    }

    std::int64_t headerMs_;
    std::int64_t requestMs_;
    std::unordered_map<std::uintptr_t, Entry> entries_;
};

}  // namespace tamovox::web
