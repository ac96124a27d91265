// Every request of the web server, the client's exchanges and the browser pages, as a function
// of the request, the store, the access rules and the time: no sockets, so tests and fuzzers
// call it as the engine does. Two steps: the screening sees the request line and headers, before
// any body is read, and refuses the request or says how large its body may be (a refusal about
// who asks or how often keeps the limit, so that it is given after the body); the routing sees
// the whole request and answers. Both run on the engine's threads at once; they validate every
// input and store nothing on a refusal.
#pragma once

#include "access_rules.h"
#include "enrolment.h"
#include "http_exchange.h"
#include "store.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace tamovox::web {

inline constexpr std::size_t kColourBodyLimit = 4096;          // the record is 20 bytes
inline constexpr std::size_t kEnrolmentBodyLimit = 8 * 1024 * 1024;  // the picture and room for the fields

struct RouteContext {
    Store& store;
    AccessRules& access;
    EnrolMode enrol = EnrolMode::Approve;
    // Told each login a lookup answers (the client's address and account number).
    std::function<void(std::uint32_t client, int account)> onLogin;
};

Screening screenRequest(const HttpRequest& request, RouteContext& context, std::int64_t nowMs);
HttpResponse routeRequest(const HttpRequest& request, RouteContext& context, std::int64_t nowMs);

// The logins of the admission period that the store keeps, oldest first; none when it cannot
// read them (it logs why). nowMs is Unix time: the logins outlive the process.
std::vector<StoredLogin> keptLogins(RouteContext& context, std::int64_t nowMs);
// At start: the kept logins back in the access rules, so that the clients that logged in before
// a restart go on as before; how many.
std::size_t restoreLogins(RouteContext& context, std::int64_t nowMs);

}  // namespace tamovox::web
