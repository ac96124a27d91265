// A network namespace of the test's own, for what loopback cannot show: a host with several
// addresses, a peer on another link. Its name carries the test's pid and a label, so tests running
// at once never share one; it goes with its interfaces when the object goes. Needs root
// (CAP_SYS_ADMIN); ok() is false elsewhere, and the test skips.
#pragma once

#include <string>
#include <vector>

namespace tamovox::testing {

class NetworkNamespace {
public:
    explicit NetworkNamespace(const std::string& label);
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool ok() const { return made_; }
    const std::string& why() const { return why_; }
    const std::string& name() const { return name_; }
    // Runs `ip -n NAME args`; false with why() when it fails.
    bool ip(const std::vector<std::string>& args);
    // The words that run a program inside it.
    std::vector<std::string> exec() const { return {"ip", "netns", "exec", name_}; }
    // A socket made inside it (a socket stays in the namespace it was made in); -1 on failure.
    int socket(int domain, int type) const;

private:
    std::string name_;
    std::string why_;
    bool made_ = false;
};

// A veth pair between two namespaces: aName in a, bName in b, both up. False with why.
bool linkNamespaces(NetworkNamespace& a, const std::string& aName, NetworkNamespace& b, const std::string& bName,
                    std::string& why);

}  // namespace tamovox::testing
