/*
 * Matches USB serial ttys against kAdapterTable. hardwareIdText turns a tty's vendor and product
 * ids into an identifier text, and adapterRowOf searches that text for each row's two strings.
 * findAdapterPort applies this to every tty that listUsbTtys reports.
 */
#include "adapters.h"

#include "client/platform/usb_serial_ports.h"

#include <cctype>

namespace tamovox {

namespace {

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string hardwareIdText(std::string_view vendorId, std::string_view productId)
{
    return "USB\\VID_" + upper(vendorId) + "&PID_" + upper(productId);
}

int adapterRowOf(std::string_view hardwareId)
{
    for (std::size_t i = 0; i < kAdapterTable.size(); ++i) {
        const AdapterRow& row = kAdapterTable[i];
        // Both strings may occur anywhere in the text. Ids "10c4" and "ea60" become
        // USB\VID_10C4&PID_EA60, which matches the sixth row, so 6 is returned; without
        // upper-casing they would match nothing.
        if (hardwareId.find(row.vendor) != std::string_view::npos && hardwareId.find(row.product) != std::string_view::npos)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

std::optional<std::string> findAdapterPort(const std::string& sysfsRoot, const std::string& deviceRoot)
{
    // The first matching tty in listUsbTtys order wins, and the matched row number is discarded.
    for (const UsbTty& tty : listUsbTtys(sysfsRoot))
        if (adapterRowOf(hardwareIdText(tty.vendorId, tty.productId)) != 0)
            return deviceRoot + "/" + tty.name;
    return std::nullopt;
}

}  // namespace tamovox
