/*
 * Keeps the shared idle countdown: it is set by account kind, counted down atomically, and shown
 * as hh:mm:ss.
 */
#include "idle.h"

#include "client/core/shared_state.h"

#include <cstdio>

namespace tamovox {

void resetIdleCountdown()
{
    const bool guest = shared().identity.accountNumber == kGuestAccountNumber;
    shared().idle.idleCountdown = guest ? kGuestIdleSeconds : kEnrolledIdleSeconds;
}

int countDownOneSecond()
{
    IdleState& idle = shared().idle;
    // fetch_sub returns the old value, so 1 gives 0 (returned) and 0 gives -1 (clamped back to 0).
    const int seconds = idle.idleCountdown.fetch_sub(1) - 1;
    if (seconds >= 0)
        return seconds;
    idle.idleCountdown = 0;
    return -1;
}

void formatIdleCountdown(int seconds, char (&text)[16])
{
    // 4500 gives 01:15:00.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

}  // namespace tamovox
