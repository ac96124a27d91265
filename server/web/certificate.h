// The server's TLS certificate: made on first start when none is given, a self-signed leaf
// (CA:FALSE) for localhost (DNS:localhost, IP:127.0.0.1 and the listening address) that clients
// pin as their CA file. Start-up only.
#pragma once

#include <string>

namespace tamovox::web {

// Writes certPath and keyPath unless both exist; the key file ends mode 0600 either way. Empty
// string on success.
std::string ensureCertificate(const std::string& certPath, const std::string& keyPath, const std::string& listenAddress);

}  // namespace tamovox::web
