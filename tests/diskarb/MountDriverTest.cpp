// Which driver holds a mounted volume, read from a mount table, and the
// volume kind the description gives for it.
#include "platform/diskarb/MountDriver.hpp"

#include <gtest/gtest.h>

#include "platform/diskarb/DiskFacts.hpp"
#include "platform/diskarb/HibernateCheck.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"

namespace {

using namespace platform::diskarb;

// A mount table as the kernel writes it: ntfs-3g (FUSE), the kernel's
// ntfs3, a blank in a mount point, two mounts stacked on one point, an
// optional field before the separator.
constexpr const char* kMountInfo =
    "22 1 252:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
    "40 22 0:45 / /media/user/WIN rw,nosuid,nodev,relatime shared:20 - fuseblk /dev/sdb1 "
    "rw,user_id=0,group_id=0,allow_other,blksize=4096\n"
    "41 22 8:18 / /media/user/DATA\\040DISK rw,relatime shared:21 - ntfs3 /dev/sdb2 "
    "rw,iocharset=utf8\n"
    "42 22 8:19 / /mnt/old rw,relatime - ntfs /dev/sdb3 ro\n"
    "43 22 8:20 / /mnt/stack rw,relatime - vfat /dev/sdc1 rw\n"
    "44 43 8:21 / /mnt/stack rw,relatime master:3 - ntfs3 /dev/sdc2 rw\n";

TEST(MountDriver, TheTopmostMountAtAPointNamesItsDriver) {
  struct Case {
    const char* point;
    const char* type;
  };
  const Case cases[] = {
      {"/media/user/WIN", "fuseblk"},
      {"/media/user/DATA DISK", "ntfs3"},
      {"/mnt/old", "ntfs"},
      {"/mnt/stack", "ntfs3"},
      {"/media/user", ""},
      {"/media/user/DATA\\040DISK", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mountedFileSystemType(kMountInfo, c.point), c.type) << c.point;
  }
  EXPECT_EQ(mountedFileSystemType("", "/"), "");
  EXPECT_EQ(mountedFileSystemType("garbage line\n", "/"), "");
  // The type is decoded like the other fields (a FUSE subtype may hold a blank).
  EXPECT_EQ(mountedFileSystemType("45 22 0:50 / /mnt/share rw - fuse.my\\040fs host:/x rw\n",
                                  "/mnt/share"),
            "fuse.my fs");
}

TEST(MountDriver, TheVolumeKindFollowsTheMountingDriver) {
  struct Case {
    const char* idType;
    const char* mountedType;
    const char* kind;
  };
  const Case cases[] = {
      {"ntfs", "", "ntfs"},         // unmounted: the file system's type
      {"ntfs", "fuseblk", "ntfs"},  // ntfs-3g: this system's driver
      {"ntfs", "ntfs3", "ntfs3"},   // the kernel's driver: another one
      {"ntfs", "ntfs", "kernel_ntfs"},
      {"vfat", "", "msdos"},
      {"vfat", "vfat", "msdos"},
      {"exfat", "fuseblk", "exfat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(volumeKindOf(c.idType, c.mountedType), c.kind) << c.idType << " " << c.mountedType;
  }
}

TEST(MountDriver, TheDescriptionCarriesTheKind) {
  auto whole = scripted::ScriptedBackend::wholeDisk("sdb");
  auto volume = scripted::ScriptedBackend::volume("sdb1", whole, 1, "ntfs", "WIN");
  volume.mountPoints = {"/media/user/WIN"};
  volume.mountedType = mountedFileSystemType(kMountInfo, "/media/user/DATA DISK");
  auto description = makeDescription(volume);
  EXPECT_EQ(*description.at(kDADiskDescriptionVolumeKindKey).string(), "ntfs3");
  volume.mountedType = "fuseblk";
  description = makeDescription(volume);
  EXPECT_EQ(*description.at(kDADiskDescriptionVolumeKindKey).string(), "ntfs");
}

TEST(MountDriver, ReadOnlyMountsAreSeenByTheirPerMountOptions) {
  // /mnt/old is "rw,relatime" per mount although its super options say ro.
  EXPECT_FALSE(mountedReadOnly(kMountInfo, "/mnt/old"));
  EXPECT_FALSE(mountedReadOnly(kMountInfo, "/media/user/WIN"));
  EXPECT_FALSE(mountedReadOnly(kMountInfo, "/nowhere"));
  EXPECT_TRUE(mountedReadOnly(
      "47 28 0:41 / /media/user/HIB ro,relatime - fuseblk /dev/sdd1 ro,allow_other\n",
      "/media/user/HIB"));
  EXPECT_FALSE(mountedReadOnly("47 28 0:41 / /m rw,errors=ro - fuseblk /dev/sdd1 rw\n", "/m"));
}

TEST(HibernateCheck, TheSettingReadsAsTheHelperWritesIt) {
  struct Case {
    std::optional<std::string_view> text;
    bool enabled;
  };
  const Case cases[] = {
      {"1\n", true}, {"0\n", false}, {"  0", false}, {"00", false},
      {"-1", true},  {"", false},    {"x", false},   {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hibernateCheckEnabledFrom(c.text), c.enabled) << (c.text ? *c.text : "no file");
  }
}

}  // namespace
