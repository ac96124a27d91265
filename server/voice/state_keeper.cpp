/*
 * Runs the state folder of a running server. open creates and locks the folder and starts the
 * writer thread, so it must come before the other calls. load reads both files at start.
 * saveOrders writes the orders synchronously on the loop thread. For the logins, loginsChanged
 * only sets a flag, and tick turns it into a snapshot at most once each kLoginsWriteIntervalMs.
 * handOver leaves the snapshot in pending_ under lock_, and writeLogins takes it and writes it
 * with the lock released. finish makes the last writes and joins the writer; if finish is never
 * called, the destructor joins it.
 */
#include "state_keeper.h"

#include "server_log.h"

#include "protocol/service_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tamovox::voice {

namespace {

// Keeps a badly damaged file from flooding the log.
constexpr std::size_t kMaxLoggedBadLines = 10;

// Logs the first bad lines of a file and how many more there were.
void logBadLines(const std::string& path, const ParseErrors& errors)
{
    for (std::size_t i = 0; i < errors.lines.size() && i < kMaxLoggedBadLines; ++i)
        logLine("state: %s, %s: skipped", path.c_str(), errors.lines[i].c_str());
    if (errors.lines.size() > kMaxLoggedBadLines)
        logLine("state: %s: %zu more lines skipped", path.c_str(), errors.lines.size() - kMaxLoggedBadLines);
}

}  // namespace

std::string defaultStateFolder()
{
    return defaultServiceFolder("XDG_STATE_HOME", ".local/state", "tamovox-voice-server");
}

std::int64_t unixNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

StateKeeper::~StateKeeper()
{
    // When finish was not called: the writer's loop still writes a pending snapshot before it
    // exits, but logins that are dirty and not yet handed over are not written. Closing lockFd_
    // releases the flock.
    if (writer_.joinable()) {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        writer_.join();
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

bool StateKeeper::open(const std::string& folder, std::string& error)
{
    // prepareServiceFolder signals failure with an empty path and leaves the reason in error.
    folder_ = prepareServiceFolder(folder, error);
    if (folder_.empty())
        return false;
    const std::string lockPath = folder_ + "/" + kStateLockFile;
    // No O_TRUNC, so the pid of a server already holding the lock stays in the file; it is
    // truncated only once the lock is won.
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        error = lockPath + ": " + std::strerror(errno);
        return false;
    }
    // Two servers on one folder would each overwrite the other's orders.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? folder_ + " is the state folder of another voice server that runs (its pid is in " +
                                           lockPath + ")"
                                     : lockPath + ": " + std::strerror(errno);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // A failed pid write is only logged; the lock is still held and open succeeds.
    if (::ftruncate(lockFd_, 0) != 0 || ::pwrite(lockFd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        logLine("state: %s: %s", lockPath.c_str(), std::strerror(errno));
    // The thread captures this; copying StateKeeper is deleted, so the object never moves from
    // under it.
    writer_ = std::thread([this] { writeLogins(); });
    return true;
}

bool StateKeeper::load(RelayState& state, std::int64_t monoNowMs, std::int64_t unixNowMs, std::string& error)
{
    const std::string ordersPath = folder_ + "/" + kOrdersFile;
    const std::string loginsPath = folder_ + "/" + kLoginsFile;
    std::string text;
    ParseErrors errors;
    std::vector<SavedOrder> orders;
    std::vector<SavedLogin> logins;
    // Both files are read and parsed before anything goes into state, so a Failed read returns
    // with state as it was.
    switch (readStateFile(ordersPath, kMaxStateFileBytes, text, error)) {
    case FileRead::Failed: return false;
    case FileRead::Missing: break;
    case FileRead::Read: orders = parseOrders(text, errors); break;
    }
    logBadLines(ordersPath, errors);
    // errors is reused for the logins file, so clearing it keeps the orders' bad lines from being
    // logged a second time under the logins path.
    errors.lines.clear();
    text.clear();
    switch (readStateFile(loginsPath, kMaxStateFileBytes, text, error)) {
    case FileRead::Failed: return false;
    case FileRead::Missing: break;
    case FileRead::Read: logins = parseLogins(text, errors); break;
    }
    logBadLines(loginsPath, errors);
    restoreOrders(state, orders);
    const std::size_t kept = restoreLogins(state.logins, logins, monoNowMs, unixNowMs);
    // state.orders.size() counts the whole table after the restore, not just the lines read.
    logLine("state folder %s: %zu orders, %zu logins read (%zu past the login ttl dropped)", folder_.c_str(),
            state.orders.size(), kept, logins.size() - kept);
    return true;
}

std::string StateKeeper::saveOrders(const RelayState& state)
{
    std::string error;
    // A failed write leaves ordersUnsaved_ set, so tick and finish try again; a successful one
    // clears it.
    ordersUnsaved_ = !writeFileAtomically(folder_ + "/" + kOrdersFile, formatOrders(ordersOf(state)), error);
    return error;
}

void StateKeeper::tick(const RelayState& state, std::int64_t monoNowMs, std::int64_t unixNowMs)
{
    if (ordersUnsaved_) {
        // While the failure goes on, each retry fails without logging here; only the recovery is
        // logged.
        if (const std::string error = saveOrders(state); error.empty())
            logLine("state: the orders are written again");
    }
    // For example, a change at 10.2 s after a hand-over at 10.0 s waits for the first tick at or
    // after 11.0 s.
    if (loginsDirty_ && monoNowMs - lastHandOverMs_ >= kLoginsWriteIntervalMs)
        handOver(state, monoNowMs, unixNowMs);
}

void StateKeeper::finish(const RelayState& state, std::int64_t monoNowMs, std::int64_t unixNowMs)
{
    if (ordersUnsaved_) {
        if (const std::string error = saveOrders(state); !error.empty())
            logLine("state: orders not written, lost at this stop: %s", error.c_str());
    }
    // Skips the one-second spacing so the last changes reach the writer before it is stopped.
    if (loginsDirty_)
        handOver(state, monoNowMs, unixNowMs);
    // The writer writes a pending snapshot before it honours stopping_, so join returns only after
    // the final write.
    if (writer_.joinable()) {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        writer_.join();
    }
}

void StateKeeper::handOver(const RelayState& state, std::int64_t monoNowMs, std::int64_t unixNowMs)
{
    // The copy is quick; formatting, writing and flushing happen on the writer thread.
    std::vector<SavedLogin> snapshot = loginsOf(state.logins, monoNowMs, unixNowMs);
    {
        std::lock_guard guard(lock_);
        // The writer never queues: only the latest snapshot is written.
        pending_ = std::move(snapshot);  // an older one still waiting is replaced
    }
    wake_.notify_one();
    // Cleared at hand-over, not at write, so after a failed write the logins are written again
    // only with the next snapshot.
    loginsDirty_ = false;
    lastHandOverMs_ = monoNowMs;
}

void StateKeeper::writeLogins()
{
    const std::string path = folder_ + "/" + kLoginsFile;
    std::string lastError;
    std::unique_lock guard(lock_);
    for (;;) {
        // The predicate covers spurious wake-ups and a notify that came before the wait.
        wake_.wait(guard, [this] { return stopping_ || pending_; });
        if (!pending_)
            return;  // stopping, nothing left
        std::vector<SavedLogin> logins = std::move(*pending_);
        pending_.reset();
        // The lock is released for the format and the write, so handOver on the loop thread never
        // waits on the disk.
        guard.unlock();
        std::string error;
        // One line per change of fortune, not one a second while the disk stays full.
        if (!writeFileAtomically(path, formatLogins(std::move(logins)), error)) {
            if (error != lastError)
                logLine("state: logins not written: %s", error.c_str());
        } else if (!lastError.empty()) {
            logLine("state: logins written again");
        }
        // A success resets lastError to empty, so the next failure is logged again.
        lastError = error;
        guard.lock();
    }
}

}  // namespace tamovox::voice
