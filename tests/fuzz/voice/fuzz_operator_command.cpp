// Any line on the operator socket (the web server's login reports among them): the parser gives a
// request whose fields are in range, or an error, and a login's address reads back the same.
#include "server/voice/admin.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tamovox::voice;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // What the server hands the parser: at most 1023 bytes, up to the first zero byte.
    std::string line(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 1023));
    line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));
    const AdminRequest r = parseAdminRequest(line);
    bool fine = true;
    switch (r.kind) {
    case AdminKind::Invalid: fine = !r.error.empty(); break;
    case AdminKind::Order:
        fine = r.account >= 0 && r.account <= 65535 &&
               (r.order == "update" || r.order == "ban" || r.order == "close" || r.order == "clear");
        break;
    case AdminKind::Stream: fine = r.channel >= 0 && r.channel <= 10 && !r.path.empty() && r.path[0] == '/'; break;
    case AdminKind::Stop: fine = r.channel >= 0 && r.channel <= 10; break;
    case AdminKind::Login: {
        in_addr address{htonl(r.ip)};
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address, text, sizeof text);
        const AdminRequest again = parseAdminRequest(std::string("login ") + text + " " + std::to_string(r.account));
        fine = r.account >= 0 && r.account <= 65535 && again.kind == AdminKind::Login && again.ip == r.ip;
        break;
    }
    }
    if (!fine)
        std::abort();
    return 0;
}
