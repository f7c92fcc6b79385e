#include "tools/hdiutil/MountTable.hpp"

#include <gtest/gtest.h>

namespace tools::hdiutil {
namespace {

constexpr const char* kMountInfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "80 22 0:52 / /media/root/My\\040Disk rw,nosuid shared:40 - fuseblk /dev/loop4p1 rw\n"
    "81 22 7:33 / /mnt/ex rw - exfat /dev/loop4p2 rw\n"
    "garbage line\n"
    "82 22 x:y / /bad rw - ext4 /dev/sdz rw\n"
    "83 22 7:32 / /mnt/whole rw shared:7 master:2 - ntfs3 /dev/loop4 rw";

TEST(MountTable, FindsMountsBySourceOrDeviceNumber) {
  const auto table = parseMountInfo(kMountInfo);
  // A FUSE mount is found by its source: its device number is FUSE's own.
  EXPECT_EQ(mountPointsOf(table, "/dev/loop4p1", 259, 1),
            std::vector<std::string>{"/media/root/My Disk"});
  // A kernel mount is found by number even when the source is spelled otherwise.
  EXPECT_EQ(mountPointsOf(table, "/dev/disk/by-label/EX", 7, 33),
            std::vector<std::string>{"/mnt/ex"});
  EXPECT_TRUE(mountPointsOf(table, "/dev/loop5", 7, 40).empty());
}

}  // namespace
}  // namespace tools::hdiutil
