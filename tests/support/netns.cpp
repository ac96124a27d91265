/*
 * Makes, configures and deletes a named network namespace through the ip command, keeping each
 * failure's message and the log it left in why_. The constructor adds the namespace and raises its
 * loopback link, ip() runs later commands inside it by name, and socket() enters it from a
 * short-lived thread. The destructor deletes it only when the constructor made it, and
 * linkNamespaces joins two such namespaces with a veth pair.
 */
#include "netns.h"

#include "processes.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

namespace tamovox::testing {

namespace {

std::string logPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("tamovox-" + name + ".log")).string();
}

}  // namespace

NetworkNamespace::NetworkNamespace(const std::string& label) : name_("tv-" + label + "-" + std::to_string(getpid()))
{
    const std::string log = logPath(name_);
    if (runProgram({"ip", "netns", "add", name_}, {}, log, 20000) != 0) {
        why_ = "cannot make network namespace " + name_ + " (root needed): " + readFile(log);
    } else {
        made_ = true;
        ip({"link", "set", "lo", "up"});
    }
    std::filesystem::remove(log);
}

NetworkNamespace::~NetworkNamespace()
{
    if (made_)
        runProgram({"ip", "netns", "del", name_}, {}, "/dev/null", 20000);
}

bool NetworkNamespace::ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"ip", "-n", name_};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = logPath(name_);
    const bool done = runProgram(argv, {}, log, 20000) == 0;
    if (!done) {
        why_ = "ip -n " + name_;
        for (const std::string& a : args)
            why_ += " " + a;
        why_ += ": " + readFile(log);
    }
    std::filesystem::remove(log);
    return done;
}

int NetworkNamespace::socket(int domain, int type) const
{
    // Only the thread that enters a namespace is in it: a thread of its own makes the socket.
    int fd = -1;
    // setns moves only the calling thread into the namespace, so the caller's thread stays where
    // it was; fd is written by this thread and read only after join, which orders the two.
    std::thread maker([&] {
        const int ns = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0)
            fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
        if (ns >= 0)
            close(ns);
    });
    maker.join();
    return fd;
}

bool linkNamespaces(NetworkNamespace& a, const std::string& aName, NetworkNamespace& b, const std::string& bName,
                    std::string& why)
{
    // Only a failing ip() sets why_, so joining both objects' messages gives the one that failed,
    // the other being empty unless an earlier call on it failed.
    if (!a.ip({"link", "add", aName, "type", "veth", "peer", "name", bName, "netns", b.name()}) ||
        !a.ip({"link", "set", aName, "up"}) || !b.ip({"link", "set", bName, "up"})) {
        why = a.why() + b.why();
        return false;
    }
    return true;
}

}  // namespace tamovox::testing
