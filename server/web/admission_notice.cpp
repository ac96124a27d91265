#include "admission_notice.h"

#include "access_rules.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tamovox::web {

namespace {

using Clock = std::chrono::steady_clock;

enum class Answer { Ok, Refused, Lost };

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kNoticeAnswerMs));
}

// Waits for events on fd until the deadline: false when they did not come.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    pollfd p{fd, events, 0};
    int n = 0;
    while ((n = ::poll(&p, 1, msLeft(deadline))) < 0 && errno == EINTR) {
    }
    return n == 1 && (p.revents & events) != 0;
}

}  // namespace

// The connection to the login socket, and which socket file it reached.
struct AdmissionNotices::Link {
    int fd = -1;
    int type = SOCK_DGRAM;
    std::string answer;  // a stream's bytes of an answer not complete yet

    ~Link() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        answer.clear();
    }

    bool open(const std::string& path, std::string& error)
    {
        sockaddr_un server{};
        if (path.size() >= sizeof server.sun_path) {
            error = "socket path too long";
            return false;
        }
        server.sun_family = AF_UNIX;
        std::memcpy(server.sun_path, path.c_str(), path.size());
        // The login socket takes datagrams; a stream socket at that path is spoken to as well.
        for (const int kind : {SOCK_DGRAM, SOCK_STREAM}) {
            fd = ::socket(AF_UNIX, kind | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                break;
            type = kind;
            sockaddr_un self{};
            self.sun_family = AF_UNIX;
            // A datagram socket needs a name of its own (abstract) for the answers to come back to.
            if ((kind == SOCK_STREAM || ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) == 0) &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0)
                return true;
            const int failure = errno;
            close();
            errno = failure;
            if (failure != EPROTOTYPE)
                break;
        }
        error = path + ": " + std::strerror(errno);
        return false;
    }

    // Sends one line and reads its answer, within kNoticeAnswerMs for each; the answer's text
    // when refused.
    Answer exchange(const std::string& line, std::string& refusal)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(kNoticeAnswerMs);
        for (std::size_t sent = 0; sent < line.size();) {
            const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return Answer::Lost;
            else if (sent < line.size() && !waitFor(fd, POLLOUT, deadline))
                return Answer::Lost;  // a server that does not read
        }
        deadline = Clock::now() + std::chrono::milliseconds(kNoticeAnswerMs);
        for (;;) {
            if (type == SOCK_STREAM) {
                if (const std::size_t end = answer.find('\n'); end != std::string::npos) {
                    refusal = answer.substr(0, end);
                    answer.erase(0, end + 1);
                    return refusal.rfind("ok", 0) == 0 ? Answer::Ok : Answer::Refused;
                }
                if (answer.size() > 4096)
                    return Answer::Lost;
            }
            if (!waitFor(fd, POLLIN, deadline))
                return Answer::Lost;
            char reply[512];
            const ssize_t n = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                return Answer::Lost;
            }
            if (type == SOCK_STREAM) {
                answer.append(reply, static_cast<std::size_t>(n));
                continue;
            }
            refusal.assign(reply, static_cast<std::size_t>(n));
            return refusal.rfind("ok", 0) == 0 ? Answer::Ok : Answer::Refused;
        }
    }
};

std::string loginLine(std::uint32_t client, int account, std::optional<std::int64_t> ageSeconds)
{
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for " " + std::to_string.
    std::string line = "login ";
    line += formatIpv4(client);
    line += ' ';
    line += std::to_string(account);
    if (ageSeconds) {
        line += ' ';
        line += std::to_string(*ageSeconds);
    }
    line += '\n';
    return line;
}

AdmissionNotices::AdmissionNotices(std::string socketPath, LiveLogins liveLogins, std::function<std::int64_t()> unixNowMs,
                                   std::function<void(const std::string&)> log)
    : socketPath_(std::move(socketPath)), liveLogins_(std::move(liveLogins)), unixNowMs_(std::move(unixNowMs)),
      log_(std::move(log)), thread_([this] { run(); })
{
}

AdmissionNotices::~AdmissionNotices()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void AdmissionNotices::notify(std::uint32_t client, int account)
{
    const std::int64_t now = unixNowMs_();
    {
        std::lock_guard guard(lock_);
        if (queue_.size() >= kMaxQueuedNotices) {
            ++dropped_;
            return;
        }
        queue_.push_back({client, account, now});
    }
    wake_.notify_one();
}

std::string AdmissionNotices::lineFor(const StoredLogin& login) const
{
    // A login told within its second goes as it came; an older one with its age, so that the
    // voice server counts its ttl from the lookup.
    const std::int64_t ageSeconds = std::max<std::int64_t>(0, unixNowMs_() - login.atMs) / 1000;
    return loginLine(login.address, login.account, ageSeconds > 0 ? std::optional(ageSeconds) : std::nullopt);
}

bool AdmissionNotices::connect(Link& link, std::string& error)
{
    if (!link.open(socketPath_, error))
        return false;
    const std::vector<StoredLogin> logins = liveLogins_ ? liveLogins_() : std::vector<StoredLogin>();
    std::size_t refused = 0;
    for (const StoredLogin& login : logins) {
        if (stopping_)
            break;
        std::string answer;
        const Answer a = link.exchange(lineFor(login), answer);
        if (a == Answer::Lost) {
            link.close();
            error = "no answer from the voice server at " + socketPath_;
            return false;
        }
        refused += a == Answer::Refused;
        newest_ = login;  // oldest first
    }
    if (!logins.empty())
        log_("voice admission: " + std::to_string(logins.size() - refused) + " logins told again to " + socketPath_ +
             (refused ? ", " + std::to_string(refused) + " refused" : std::string()));
    return true;
}

void AdmissionNotices::run()
{
    Link link;
    int retryMs = kFirstRetryMs;
    bool outage = false;  // one line when the voice server goes, one when it is back
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (link.fd < 0) {
            guard.unlock();
            std::string error;
            const bool up = connect(link, error);
            guard.lock();
            if (!up) {
                if (!outage)
                    log_("voice admission: " + error + "; trying again until the voice server answers");
                outage = true;
                wake_.wait_for(guard, std::chrono::milliseconds(retryMs), [this] { return stopping_.load(); });
                retryMs = std::min(retryMs * 2, kLastRetryMs);
                continue;
            }
            if (outage)
                log_("voice admission: " + socketPath_ + " answers again");
            outage = false;
            retryMs = kFirstRetryMs;
        }
        if (dropped_ > 0) {
            log_("voice admission: " + std::to_string(dropped_) + " logins not queued, too many waiting; all told again");
            dropped_ = 0;
            link.close();  // the next connection tells every login
            continue;
        }
        // Nothing to tell for a while: the newest login told again (which changes nothing) finds
        // out whether the server connected to is still there; one that died, even if another
        // took its place at once, refuses it, and the next connection tells every login.
        const bool idle = queue_.empty() && !wake_.wait_for(guard, std::chrono::milliseconds(kLivenessCheckMs), [this] {
            return stopping_ || !queue_.empty() || dropped_ > 0;
        });
        if (stopping_ || (queue_.empty() && (!idle || !newest_)))
            continue;
        const StoredLogin login = idle ? *newest_ : queue_.front();
        guard.unlock();
        std::string answer;
        const std::string line = lineFor(login);
        const Answer a = link.exchange(line, answer);
        guard.lock();
        if (a == Answer::Lost) {
            if (!outage)
                log_("voice admission: " + line.substr(0, line.size() - 1) + ": no answer from the voice server at " + socketPath_ +
                     "; connecting again");
            outage = true;
            link.close();  // a queued line stays first in the queue
            continue;
        }
        if (a == Answer::Refused)
            log_("voice admission: " + line.substr(0, line.size() - 1) + ": the voice server at " + socketPath_ + " answered \"" + answer + "\"");
        if (!idle && !queue_.empty()) {
            queue_.pop_front();
            newest_ = login;
        }
    }
}

}  // namespace tamovox::web
