#include "usb_serial_ports.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace tamovox {

namespace {

constexpr int kMaxLevelsUp = 16;  // a USB port sits a few levels below its device

// The realpath of path, or "" when it does not resolve.
std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : "";
}

bool isFile(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file's first line when it is four hex digits, else "".
std::string hexIdIn(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line))
        return "";
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    const bool hex = line.size() == 4 && std::all_of(line.begin(), line.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
    return hex ? line : "";
}

bool within(const std::string& path, const std::string& root)
{
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Walks up from the tty's device folder to the USB device that holds it.
bool findUsbIds(std::string folder, const std::string& root, UsbTty& tty)
{
    for (int level = 0; level < kMaxLevelsUp && within(folder, root); ++level) {
        if (isFile(folder + "/idVendor") && isFile(folder + "/idProduct")) {
            tty.vendorId = hexIdIn(folder + "/idVendor");
            tty.productId = hexIdIn(folder + "/idProduct");
            return !tty.vendorId.empty() && !tty.productId.empty();
        }
        folder.erase(folder.rfind('/'));
    }
    return false;
}

}  // namespace

std::vector<UsbTty> listUsbTtys(const std::string& sysfsRoot)
{
    std::vector<UsbTty> found;
    const std::string root = resolved(sysfsRoot.empty() ? "/" : sysfsRoot);
    const std::string classFolder = sysfsRoot + "/class/tty";
    DIR* dir = opendir(classFolder.c_str());
    if (!dir || root.empty()) {
        if (dir)
            closedir(dir);
        return found;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        UsbTty tty;
        tty.name = entry->d_name;
        // Most ttys (the virtual terminals) have no device behind them: one lstat, rather than a
        // readlink for every step of the path, which cost 600 calls a pass.
        const std::string link = classFolder + "/" + tty.name + "/device";
        struct stat st{};
        if (lstat(link.c_str(), &st) != 0)
            continue;
        const std::string device = resolved(link);
        if (!device.empty() && findUsbIds(device, root == "/" ? "" : root, tty))
            found.push_back(std::move(tty));
    }
    closedir(dir);
    std::sort(found.begin(), found.end(), [](const UsbTty& a, const UsbTty& b) { return a.name < b.name; });
    return found;
}

}  // namespace tamovox
