// Account numbers with a meaning of their own on the network, shared by the client and both
// servers. Any thread.
#pragma once

#include <cstdint>

namespace tamovox {

// The account every PC logs in as until the web server knows it.
inline constexpr std::uint16_t kGuestAccountNumber = 19704;

}  // namespace tamovox
