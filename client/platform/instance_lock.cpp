/*
 * Keeps one instance per user session with an exclusive, non-blocking flock on a lock file. The
 * file lives in XDG_RUNTIME_DIR, or /tmp if that is unusable. The lock is held through the
 * descriptor kept in g_lockFd until release.
 */
#include "instance_lock.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tamovox {

namespace {
int g_lockFd = -1;

std::string lockPath(const char* name)
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    // The runtime directory counts only when it is set, non-empty and writable by this user.
    std::string folder = (dir && *dir && access(dir, W_OK) == 0) ? dir : "/tmp";
    return folder + "/" + name + ".lock";
}
}  // namespace

InstanceLockResult acquireInstanceLock(const char* name)
{
    // A second acquire in the same process reports Acquired again without opening anything.
    if (g_lockFd >= 0)
        return InstanceLockResult::Acquired;
    const int fd = open(lockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return InstanceLockResult::Failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close, which could overwrite it; any error other than EWOULDBLOCK
        // is a failure.
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? InstanceLockResult::AlreadyRunning : InstanceLockResult::Failed;
    }
    g_lockFd = fd;
    return InstanceLockResult::Acquired;
}

void releaseInstanceLock()
{
    if (g_lockFd < 0)
        return;
    flock(g_lockFd, LOCK_UN);
    close(g_lockFd);
    g_lockFd = -1;
}

}  // namespace tamovox
