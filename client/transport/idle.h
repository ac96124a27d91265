// The idle countdown: 30 minutes for the guest account, 75 for an enrolled one. The supervisor
// closes the client when it runs out. Main thread, except the reset, which the device thread
// also calls.
#pragma once

namespace tamovox {

inline constexpr int kGuestIdleSeconds = 1800;
inline constexpr int kEnrolledIdleSeconds = 4500;

void resetIdleCountdown();
// One second less: the seconds left, or -1 once the allowance has run out (the count stays 0).
int countDownOneSecond();
// "hh:mm:ss" as the countdown shows it; text holds at least 9 bytes.
void formatIdleCountdown(int seconds, char (&text)[16]);

}  // namespace tamovox
