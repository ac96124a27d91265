// The USB serial adapters a push-to-talk button may hang on, and finding the first one present.
// Pure, except findAdapterPort, which reads the device tree. Any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tamovox {

struct AdapterRow {
    const char* vendor;   // must occur in the hardware identifier, case and all
    const char* product;  // as vendor
};

// Searched in this order; the first row that matches wins.
inline constexpr std::array<AdapterRow, 19> kAdapterTable = {{
    {"VID_0403", "PID_6001"}, {"VID_0403", "PID_6010"}, {"VID_0403", "PID_6011"}, {"VID_0403", "PID_6014"},
    {"VID_0403", "PID_6015"}, {"VID_10C4", "PID_EA60"}, {"VID_10C4", "PID_EA70"}, {"VID_10C4", "PID_EA71"},
    {"VID_067B", "PID_2303"}, {"VID_067B", "PID_23A3"}, {"VID_067B", "PID_23B3"}, {"VID_067B", "PID_23C3"},
    {"VID_067B", "PID_23D3"}, {"VID_067B", "PID_23E3"}, {"VID_067B", "PID_23F3"}, {"VID_1A86", "PID_7523"},
    {"VID_1A86", "PID_5523"}, {"VID_1782", "PID_4D10"}, {"VID_1782", "PID_4D12"},
}};

// "USB\VID_xxxx&PID_xxxx" with the two identifiers in upper-case hex.
std::string hardwareIdText(std::string_view vendorId, std::string_view productId);

// The table row (1-based) whose two texts both occur anywhere in hardwareId, or 0.
int adapterRowOf(std::string_view hardwareId);

// The device node (deviceRoot/ttyXXX) of the first tty, in name order, whose USB identifiers
// match a row; nothing when none does.
std::optional<std::string> findAdapterPort(const std::string& sysfsRoot, const std::string& deviceRoot);

}  // namespace tamovox
