// The machine identifier from a mount table and a folder of UUID links, made per case.
#include "client/core/config.h"
#include "client/platform/machine_identity.h"
#include "protocol/web_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// One row of the table below: how the fake mount table and uuid folder are set up, and the
// 16-character identifier expected back.
struct Case {
    const char* name;
    const char* rootSource;  // mount source of "/" in the table; nullptr: no root line
    const char* uuid;        // link name in by-uuid pointing at the root device; nullptr: none
    bool readable;           // mount table readable
    const char* expected;
};

class MachineIdentity : public ::testing::Test {
protected:
    // The folder name carries the process id, so two test processes running at once build their
    // fixtures in different places; TearDown removes all of it.
    fs::path dir = fs::temp_directory_path() / ("tamovox-id-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir / "by-uuid"); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(MachineIdentity, FromRootFilesystemUuid)
{
    // The expected identifier is the first 32 bits of the root disk's uuid, written in decimal and
    // padded to 16 digits: 0x1234abcd is 305441741, so "0000000305441741". The short "1234-ABCD"
    // form gives the same value. Without a usable root link the result is the all-nines value, and
    // an unreadable table gives the all-eights one.
    const Case cases[] = {
        {"serial 0", "/dev/sda1", "00000000-1111-2222-3333-444444444444", true, "0000000000000000"},
        {"serial 305441741", "/dev/sda1", "1234abcd-0000-4000-8000-000000000001", true, "0000000305441741"},
        {"serial 4294967295", "/dev/sda1", "ffffffff-0000-4000-8000-000000000001", true, "0000004294967295"},
        {"short vfat uuid", "/dev/sda1", "1234-ABCD", true, "0000000305441741"},
        {"no root device line", nullptr, "1234abcd-0000-4000-8000-000000000001", true, "9999999999999999"},
        {"root without uuid link", "/dev/sda1", nullptr, true, "9999999999999999"},
        {"overlay root", "overlay", nullptr, true, "9999999999999999"},
        {"unreadable mount table", "/dev/sda1", "1234abcd-0000-4000-8000-000000000001", false, "8888888888888888"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Links from the previous case are removed, so each case sees only its own.
        fs::remove_all(dir / "by-uuid");
        fs::create_directories(dir / "by-uuid");
        const fs::path mountinfo = dir / "mountinfo";
        // Having no file at all is how a case makes the mount table unreadable.
        fs::remove(mountinfo);
        if (c.readable) {
            std::ofstream out(mountinfo);
            // Lines for /proc and /run surround the root line, so the code must pick the entry
            // whose mount point is "/" rather than the first or the last line.
            out << "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n";
            if (c.rootSource)
                out << "25 1 8:1 / / rw,relatime shared:1 - ext4 " << c.rootSource << " rw\n";
            out << "26 25 0:22 / /run rw - tmpfs tmpfs rw\n";
        }
        // A decoy link to another disk comes first in name order.
        fs::create_symlink("../../sdb7", dir / "by-uuid" / "0badf00d-0000-0000-0000-000000000000");
        if (c.uuid)
            fs::create_symlink("../../sda1", dir / "by-uuid" / c.uuid);
        const std::string id = tamovox::deriveMachineId(mountinfo.string(), (dir / "by-uuid").string());
        EXPECT_EQ(id, c.expected);
        // Fallback values are 16 characters long too.
        EXPECT_EQ(id.size(), 16u);
    }
}

// Only exactly 16 decimal digits pass; two digits, a hex letter and seventeen digits are all
// refused.
TEST(MachineIdentityText, OverrideMustBeSixteenDigits)
{
    EXPECT_TRUE(tamovox::isMachineId("0000000000000042"));
    EXPECT_FALSE(tamovox::isMachineId("42"));
    EXPECT_FALSE(tamovox::isMachineId("00000000000000a2"));
    EXPECT_FALSE(tamovox::isMachineId("00000000000000420"));
}

}  // namespace
