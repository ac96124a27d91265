// Any request through the web server's real screening and routing, with no sockets: method,
// path, query, headers and body come from the input; the store is a real one in a temporary
// folder. The client address has logged in, and time moves on, so every route is reached.
//
// Input: a method byte, then lines "path", "query" (k=v&k=v), header lines "Name: value" up
// to an empty line, then the body.
#include "server/web/access_rules.h"
#include "server/web/routes.h"
#include "server/web/store_sqlite.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using namespace tamovox::web;

constexpr std::uint32_t kClient = 0x0A000001;

struct World {
    std::string folder;
    SqliteStore store;
    AccessRules access;
    RouteContext context{store, access, EnrolMode::Approve, [](std::uint32_t, int) {}};
    std::int64_t nowMs = 0;
    World()
    {
        // In memory where there is a tmpfs: the store flushes every write, which would set the pace.
        char inMemory[] = "/dev/shm/tamovox-fuzz-web-XXXXXX";
        char onDisk[] = "/tmp/tamovox-fuzz-web-XXXXXX";
        const char* name = mkdtemp(inMemory);
        if (!name)
            name = mkdtemp(onDisk);
        if (!name || !store.open(name).empty())
            std::abort();
        folder = name;
    }
    ~World() { std::filesystem::remove_all(folder); }
};

std::string_view takeLine(std::string_view& text)
{
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

NamedValues splitPairs(std::string_view text, char between, char inside)
{
    NamedValues pairs;
    while (!text.empty() && pairs.size() < 32) {
        const std::size_t end = text.find(between);
        const std::string_view item = text.substr(0, end);
        const std::size_t equals = item.find(inside);
        pairs.emplace_back(std::string(item.substr(0, equals)),
                           equals == std::string_view::npos ? std::string() : std::string(item.substr(equals + 1)));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    if (size == 0)
        return 0;
    static const char* const methods[] = {"GET", "POST", "HEAD", "PUT", ""};
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    HttpRequest request;
    request.method = methods[data[0] % 5];
    request.path = std::string(takeLine(text));
    request.query = splitPairs(takeLine(text), '&', '=');
    for (std::string_view line = takeLine(text); !line.empty() && request.headers.size() < 32; line = takeLine(text))
        request.headers.emplace_back(splitPairs(line, '\n', ':').front());
    request.body.assign(text.begin(), text.end());
    request.client = kClient;

    world.nowMs += 10'001;  // past the picture interval
    world.access.recordLogin(kClient, 20001, world.nowMs);
    const Screening screening = screenRequest(request, world.context, world.nowMs);
    if (screening.refusal || request.body.size() > screening.bodyLimit)
        return 0;
    (void)routeRequest(request, world.context, world.nowMs);
    return 0;
}
