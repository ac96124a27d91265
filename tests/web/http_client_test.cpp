// The client's HTTPS bookkeeping that needs no server: the web lamps' blink and the bounded body.
#include "client/web/http_client.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamovox {
namespace {

// Ten steps from count 0 show four green states, then four blue, then green again, so the cycle is
// eight counts long.
TEST(WebLamp, GreenForFourThenBlueForFour)
{
    int count = 0;
    std::vector<Lamp> states;
    for (int i = 0; i < 10; ++i) {
        states.push_back(webLampStateFor(count));
        count = nextWebLampCount(count);
    }
    constexpr Lamp g = Lamp::Green;
    constexpr Lamp b = Lamp::Blue;
    EXPECT_EQ(states, (std::vector<Lamp>{g, g, g, g, b, b, b, b, g, g}));
}

TEST(BodyStore, StopsBeforeTheChunkThatWouldOverflow)
{
    // Eleven bytes for a capacity of 10, leaving the last byte for the terminator.
    std::vector<char> buffer(11, 'o');
    std::size_t total = 0;
    EXPECT_TRUE(storeBodyChunk(buffer.data(), 10, total, "abcdef", 6));
    // 6 + 5 = 11 is more than 10, so the chunk is refused and total stays at 6.
    EXPECT_FALSE(storeBodyChunk(buffer.data(), 10, total, "ghijk", 5));
    EXPECT_EQ(total, 6u);
    // 6 + 4 = 10 fills the capacity exactly, and the chunk is accepted.
    EXPECT_TRUE(storeBodyChunk(buffer.data(), 10, total, "ghij", 4));
    terminateBody(buffer.data(), 10, total);
    EXPECT_STREQ(buffer.data(), "abcdefghij") << "a body filling the buffer is still terminated";
}

}  // namespace
}  // namespace tamovox
