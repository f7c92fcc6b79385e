// The disks the running system stands on, found from a mount table, a swap
// list and a sysfs tree (a fixture here, the machine's own once), and the
// helper's refusal to touch them.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>
#include <set>

#include "helper/SystemDisks.hpp"
#include "tests/helper/HelperFixture.hpp"

namespace helper::test {
namespace {

// A sysfs tree: two disks with partitions, a device-mapper device over one
// partition, an md array over two partitions, and a USB stick.
class SysfsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/helper-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    disk("devices/pci/block/vda", "254:0",
         {{"vda1", "254:1"}, {"vda2", "254:2"}, {"vda3", "254:3"}});
    disk("devices/pci/block/sdb", "8:16", {{"sdb1", "8:17"}, {"sdb2", "8:18"}});
    disk("devices/usb/block/sdc", "8:32", {{"sdc1", "8:33"}});
    disk("devices/pci/block/sdd", "8:48", {{"sdd1", "8:49"}});
    disk("devices/pci/block/sde", "8:64", {{"sde1", "8:65"}});
    disk("devices/virtual/block/dm-0", "253:0", {});
    slave("devices/virtual/block/dm-0", "../../../../pci/block/sdb/sdb2");
    disk("devices/virtual/block/md0", "9:0", {});
    slave("devices/virtual/block/md0", "../../../../pci/block/sdd/sdd1");
    slave("devices/virtual/block/md0", "../../../../pci/block/sde/sde1");
  }
  void TearDown() override { fs::remove_all(root); }

  void device(const fs::path& folder, const std::string& number, bool partition) {
    writeFile(root / folder / "dev", number + "\n");
    if (partition) writeFile(root / folder / "partition", "1\n");
    fs::create_directories(root / "dev/block");
    // As in sysfs: /sys/dev/block/M:m is a relative link into /sys/devices.
    fs::create_directory_symlink(fs::path("../..") / folder, root / "dev/block" / number);
  }
  void disk(const std::string& folder, const std::string& number,
            const std::vector<std::pair<std::string, std::string>>& partitions) {
    device(folder, number, false);
    for (const auto& [name, partNumber] : partitions)
      device(fs::path(folder) / name, partNumber, true);
  }
  void slave(const std::string& folder, const std::string& target) {
    const fs::path link = root / folder / "slaves" / fs::path(target).filename();
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(target, link);
  }

  std::set<dev_t> systemDevices(const std::string& mountInfo, const std::string& swaps,
                                std::map<std::string, dev_t> files = {}) {
    writeFile(root / "mountinfo", mountInfo);
    writeFile(root / "swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n" + swaps);
    SystemDisks::Sources sources;
    sources.sysfs = root.string();
    sources.mountInfo = (root / "mountinfo").string();
    sources.swaps = (root / "swaps").string();
    sources.deviceOf = [files](const std::string& path) -> std::optional<dev_t> {
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    return SystemDisks(sources).devices();
  }

  fs::path root;
};

dev_t dev(unsigned maj, unsigned min) { return makedev(maj, min); }

std::string mountLine(const std::string& number, const std::string& mountPoint,
                      const std::string& type, const std::string& source) {
  return "28 1 " + number + " / " + mountPoint + " rw,relatime shared:1 - " + type + " " + source +
         " rw\n";
}

TEST_F(SysfsFixture, FindsTheDevicesUnderTheSystemAndTheirWholeDisks) {
  struct Row {
    const char* name;
    std::string mountInfo;
    std::string swaps;
    std::map<std::string, dev_t> files;
    std::set<dev_t> expected;
  };
  const std::string noise = mountLine("0:22", "/sys", "sysfs", "sysfs") +
                            mountLine("8:33", "/media/user/STICK", "ntfs", "/dev/sdc1") +
                            mountLine("8:17", "/home", "ext4", "/dev/sdb1") +
                            mountLine("8:17", "/usr/local", "ext4", "/dev/sdb1") +
                            mountLine("8:17", "/bootstrap", "ext4", "/dev/sdb1");
  const std::vector<Row> rows = {
      {"rootOnAPartition",
       noise + mountLine("254:2", "/", "ext4", "/dev/vda2"),
       "",
       {},
       {dev(254, 2), dev(254, 0)}},
      {"rootOnAWholeDisk", mountLine("254:0", "/", "ext4", "/dev/vda"), "", {}, {dev(254, 0)}},
      {"usrOnDeviceMapper",
       mountLine("253:0", "/usr", "ext4", "/dev/mapper/usr"),
       "",
       {},
       {dev(253, 0), dev(8, 18), dev(8, 16)}},
      {"bootAndEfiBelowIt",
       mountLine("254:1", "/boot", "ext4", "/dev/vda1") +
           mountLine("8:17", "/boot/efi", "vfat", "/dev/sdb1"),
       "",
       {},
       {dev(254, 1), dev(254, 0), dev(8, 17), dev(8, 16)}},
      {"rootOnMdArray",
       mountLine("9:0", "/", "ext4", "/dev/md0"),
       "",
       {},
       {dev(9, 0), dev(8, 49), dev(8, 48), dev(8, 65), dev(8, 64)}},
      {"btrfsRootByItsSource",
       mountLine("0:31", "/", "btrfs", "/dev/sdc1"),
       "",
       {{"/dev/sdc1", dev(8, 33)}},
       {dev(8, 33), dev(8, 32)}},
      {"overlayRootHasNoDisk", mountLine("0:40", "/", "overlay", "overlay"), "", {}, {}},
      {"swapPartition",
       "",
       "/dev/vda3                               partition\t8388604\t0\t-2\n",
       {{"/dev/vda3", dev(254, 3)}},
       {dev(254, 3), dev(254, 0)}},
      {"swapFileWithASpaceLiesOnItsFileSystem",
       "",
       "/swap\\040file                          file\t\t1048572\t0\t-3\n",
       {{"/swap file", dev(8, 17)}},
       {dev(8, 17), dev(8, 16)}},
      {"escapedMountPointIsNotRoot", mountLine("8:33", "/\\040", "ext4", "/dev/sdc1"), "", {}, {}},
      {"nothingMounted", "", "", {}, {}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(systemDevices(row.mountInfo, row.swaps, row.files), row.expected) << row.name;
}

TEST_F(SysfsFixture, ADeviceMissingFromSysfsIsStillRefusedItself) {
  // udisks2 may not know the system disk; sysfs may not list it either.
  EXPECT_EQ(systemDevices(mountLine("259:7", "/", "ext4", "/dev/nvme0n1p7"), ""),
            std::set<dev_t>{dev(259, 7)});
}

TEST(SystemDisksOfThisMachine, HoldTheDeviceOfTheRootFileSystem) {
  struct stat st {};
  ASSERT_EQ(stat("/", &st), 0);
  const auto devices = SystemDisks().devices();
  if (major(st.st_dev) == 0) {
    GTEST_SKIP() << "the root file system here is on no block device (" << major(st.st_dev) << ":"
                 << minor(st.st_dev) << ")";
  }
  EXPECT_TRUE(devices.count(st.st_dev)) << major(st.st_dev) << ":" << minor(st.st_dev);
}

struct SystemDiskCall {
  const char* name;
  std::function<void(HelperTool&, shared::HelperToolProtocol::OutputReply)> call;
};

class SystemDiskRefusals : public HelperFixture,
                           public ::testing::WithParamInterface<SystemDiskCall> {};

TEST_P(SystemDiskRefusals, RunNothing) {
  OutputCapture capture;
  GetParam().call(*tool, capture.reply());
  EXPECT_TRUE(runner->calls().empty());
  ASSERT_TRUE(capture.called);
  EXPECT_EQ(capture.status, kRefusedStatus);
  ASSERT_TRUE(capture.output);
  EXPECT_NE(capture.output->find("the running system stands on it"), std::string::npos)
      << *capture.output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SystemDiskRefusals,
    ::testing::Values(SystemDiskCall{"format",
                                     [](HelperTool& subject, auto r) {
                                       subject.formatNTFSDiskWithExecutablePath(
                                           "/tools/format", "/dev/disk0", "x", r);
                                     }},
                      SystemDiskCall{"check",
                                     [](HelperTool& subject, auto r) {
                                       subject.checkDiskWithExecutablePath("/tools/check",
                                                                           "/dev/disk16", r);
                                     }},
                      SystemDiskCall{"erase",
                                     [](HelperTool& subject, auto r) {
                                       subject.formatDiskWithExecutablePath(
                                           "/usr/sbin/diskutil", "/dev/disk0", 0, "x", 0, r);
                                     }},
                      SystemDiskCall{"ntfsMount",
                                     [](HelperTool& subject, auto r) {
                                       subject.mountDiskWithMountNTFSExecutablePath(
                                           "/tools/mount", "/dev/disk0", "rw", "/Volumes/x", r);
                                     }},
                      SystemDiskCall{"diskutilMount",
                                     [](HelperTool& subject, auto r) {
                                       subject.mountDiskWithDiskUtilExecutablePath(
                                           "/usr/sbin/diskutil", "/dev/disk0", r);
                                     }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace helper::test
