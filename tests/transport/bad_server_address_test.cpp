// An invalid TAMOVOX_VOICE_SERVER: one line on standard error, red link lamps, nothing sent.
#include "client/core/config.h"
#include "client/core/shared_state.h"
#include "client/transport/transport_threads.h"
#include "client/transport/voice_link.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tamovox {
namespace {

TEST(BadServerAddress, ReportedOnceAndNothingIsSent)
{
    setenv("TAMOVOX_VOICE_SERVER", "voice.example", 1);
    reloadConfig();  // what reading the configuration says is not counted here
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setupSockets(), 0);
    const std::uint8_t byte = 0;
    EXPECT_EQ(sendToVoiceServer(shared().sockets.voiceSocket, &byte, 1, 30000), -1);
    listRequest(30000);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("voice.example"), std::string::npos);
    EXPECT_EQ(shared().lamps.voiceLink, Lamp::Red);
    EXPECT_EQ(shared().lamps.supervisorLink, Lamp::Red);
}

}  // namespace
}  // namespace tamovox
