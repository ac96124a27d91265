// Channel membership inside the relay logic: joins, moves and leaves in constant time (each member
// knows its seat), the member caps, which member of an (address, account) pair receives, and the
// news that notices tell. relay.cpp's datagram handling calls takePresence; the rest of the rules
// are on top of relay.h.
#pragma once

#include "relay.h"

namespace tamovox::voice {

enum class PresenceOutcome { Refreshed, Joined, Moved, Refused };

// A presence datagram of an admitted account from `from` on channel, arrived at `local`.
PresenceOutcome takePresence(RelayState& state, int channel, Endpoint from, std::uint16_t account,
                             std::int64_t nowMs, LocalAddress local = 0);

}  // namespace tamovox::voice
