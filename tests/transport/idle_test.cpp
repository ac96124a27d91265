// The idle countdown over its ticks: the reset value by account, what each tick shows, and the
// tick on which the allowance runs out.
#include "client/core/shared_state.h"
#include "client/transport/idle.h"

#include <gtest/gtest.h>

#include <string>

namespace tamovox {
namespace {

constexpr int kOutOfTime = -1;

// One step: set the account, reset when asked, run some ticks, then what the last tick gave.
struct Step {
    int account;
    bool reset;
    int ticks;
    const char* shown;  // nullptr when the last tick ran out of time
};

struct Case {
    const char* name;
    std::initializer_list<Step> steps;
};

const Case kCases[] = {
    {"guest starts at 30 minutes", {{kGuestAccountNumber, true, 1, "00:29:59"}}},
    {"enrolled starts at 75 minutes", {{4242, true, 1, "01:14:59"}}},
    {"guest runs out on the tick after 00:00:00",
     {{kGuestAccountNumber, true, 1800, "00:00:00"}, {kGuestAccountNumber, false, 1, nullptr}}},
    {"enrolled runs out after 4501 ticks", {{4242, true, 4500, "00:00:00"}, {4242, false, 1, nullptr}}},
    {"a reset starts again from the full allowance",
     {{4242, true, 3000, "00:25:00"}, {4242, true, 1, "01:14:59"}}},
    {"the account is read at the reset, not at the tick",
     {{kGuestAccountNumber, true, 1, "00:29:59"}, {4242, false, 1, "00:29:58"}, {4242, true, 1, "01:14:59"}}},
    {"out of time stays out of time until a reset",
     {{kGuestAccountNumber, true, 1801, nullptr}, {kGuestAccountNumber, false, 1, nullptr},
      {kGuestAccountNumber, true, 1, "00:29:59"}}},
};

TEST(IdleCountdown, TicksShowTheTimeLeftAndRunOutAfterTheAllowance)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int stepIndex = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(stepIndex++));
            setAccountNumber(static_cast<std::uint16_t>(step.account));
            if (step.reset)
                resetIdleCountdown();
            int seconds = 0;
            for (int i = 0; i < step.ticks; ++i)
                seconds = countDownOneSecond();
            if (!step.shown) {
                EXPECT_EQ(seconds, kOutOfTime);
                EXPECT_EQ(shared().idle.idleCountdown.load(), 0) << "the count never goes below 0";
                continue;
            }
            ASSERT_GE(seconds, 0);
            char text[16];
            formatIdleCountdown(seconds, text);
            EXPECT_STREQ(text, step.shown);
        }
    }
}

}  // namespace
}  // namespace tamovox
