// The memory budgets of bodies and replies, alone: an address's share, the total, and a buffer
// shared by many replies counted once.
#include "server/web/memory_budgets.h"

#include <gtest/gtest.h>

namespace tamovox::web {
namespace {

TEST(BodyBudget, AnAddressHoldsItsShareAndAllTogetherTheTotal)
{
    BodyBudget budget(100, 40);
    enum Op { Charge, Release };
    struct Step {
        Op op;
        std::uint32_t address;
        std::size_t bytes;
        bool granted;
        std::size_t held;  // after the step
    };
    const Step steps[] = {
        {Charge, 1, 30, true, 30},
        {Charge, 1, 10, true, 40},
        {Charge, 1, 1, false, 40},   // address 1's share is spent
        {Charge, 2, 40, true, 80},
        {Charge, 3, 30, false, 80},  // within 3's share, past the total
        {Charge, 3, 20, true, 100},
        {Release, 1, 40, true, 60},
        {Charge, 1, 40, true, 100},  // its share is whole again
        {Release, 9, 5, true, 100},  // nothing held there: nothing changes
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.address) + " " + std::to_string(s.bytes));
        if (s.op == Charge)
            EXPECT_EQ(budget.charge(s.address, s.bytes), s.granted);
        else
            budget.release(s.address, s.bytes);
        EXPECT_EQ(budget.held(), s.held);
    }
    EXPECT_FALSE(budget.fits(4, 1)) << "the total is spent";
    budget.release(2, 40);
    EXPECT_TRUE(budget.fits(4, 40));
    EXPECT_FALSE(budget.fits(4, 41)) << "past a share";
}

TEST(ReplyBudget, ABufferSentToManyIsCountedOnce)
{
    ReplyBudget budget(100);
    const char picture[1] = {}, other[1] = {}, small[1] = {};
    for (int reader = 0; reader < 1000; ++reader)
        ASSERT_TRUE(budget.hold(picture, 60)) << reader;
    EXPECT_EQ(budget.held(), 60u);
    EXPECT_FALSE(budget.hold(other, 60)) << "a second buffer past the budget";
    EXPECT_TRUE(budget.hold(small, 40));
    for (int reader = 0; reader < 999; ++reader)
        budget.release(picture);
    EXPECT_EQ(budget.held(), 100u) << "held while one reader is left";
    budget.release(picture);
    budget.release(small);
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_TRUE(budget.hold(other, 60));
}

}  // namespace
}  // namespace tamovox::web
