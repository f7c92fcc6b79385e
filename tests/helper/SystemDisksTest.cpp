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
// partition, an md array over two partitions, a USB stick, and a btrfs
// whose two devices are partitions of two disks; udev's records name vda1
// as an EFI system partition and sdb1 as an XBOOTLDR partition.
class SysfsFixture : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place; a failed ASSERT in SetUp stops the test before any disk
  // is built.
  void SetUp() override {
    char pattern[] = "/tmp/helper-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    // Numbers are major:minor strings, and a disk's partitions become subfolders of its folder, as
    // in sysfs.
    disk("devices/pci/block/vda", "254:0",
         {{"vda1", "254:1"}, {"vda2", "254:2"}, {"vda3", "254:3"}});
    disk("devices/pci/block/sdb", "8:16", {{"sdb1", "8:17"}, {"sdb2", "8:18"}});
    disk("devices/usb/block/sdc", "8:32", {{"sdc1", "8:33"}});
    disk("devices/pci/block/sdd", "8:48", {{"sdd1", "8:49"}});
    disk("devices/pci/block/sde", "8:64", {{"sde1", "8:65"}});
    disk("devices/virtual/block/dm-0", "253:0", {});
    // The link lands in root/devices/virtual/block/dm-0/slaves/sdb2; from that folder, four ..
    // steps reach root/devices, and pci/block/sdb/sdb2 follows.
    slave("devices/virtual/block/dm-0", "../../../../pci/block/sdb/sdb2");
    disk("devices/virtual/block/md0", "9:0", {});
    slave("devices/virtual/block/md0", "../../../../pci/block/sdd/sdd1");
    slave("devices/virtual/block/md0", "../../../../pci/block/sde/sde1");
    disk("devices/pci/block/sdf", "8:80", {{"sdf1", "8:81"}});
    disk("devices/pci/block/sdg", "8:96", {{"sdg1", "8:97"}});
    // From root/fs/btrfs/4a7d-fsid/devices, four .. steps reach root, so both links resolve to
    // partitions under root/devices.
    btrfsMember("fs/btrfs/4a7d-fsid", "../../../../devices/pci/block/sdf/sdf1");
    btrfsMember("fs/btrfs/4a7d-fsid", "../../../../devices/pci/block/sdg/sdg1");
    // Records are named b plus the partition's number. vda1's record also carries an S: line
    // before its type line. Its type is in upper case while sdb1's is in lower case, yet the
    // expectations below count both partitions.
    writeFile(
        root / "udev/b254:1",
        "S:disk/by-partlabel/EFI\nE:ID_PART_ENTRY_TYPE=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n");
    writeFile(root / "udev/b8:17", "E:ID_PART_ENTRY_TYPE=bc13c2ff-59e6-4262-a352-b275fd6f7172\n");
    writeFile(root / "udev/b8:18", "E:ID_PART_ENTRY_TYPE=e6d6d379-f507-44c2-a23c-238f2a3df928\n");
  }
  // Removes the whole temporary tree after each test.
  void TearDown() override { fs::remove_all(root); }

  // Writes the dev number, marks partitions, and links root/dev/block/<number> to ../../<folder>,
  // so 254:1 resolves to root/devices/pci/block/vda/vda1. create_directories does nothing when the
  // folder already exists.
  void device(const fs::path& folder, const std::string& number, bool partition) {
    writeFile(root / folder / "dev", number + "\n");
    if (partition) writeFile(root / folder / "partition", "1\n");
    fs::create_directories(root / "dev/block");
    // As in sysfs: /sys/dev/block/M:m is a relative link into /sys/devices.
    fs::create_directory_symlink(fs::path("../..") / folder, root / "dev/block" / number);
  }
  // Creates the disk before its partitions so that their folders nest under it.
  void disk(const std::string& folder, const std::string& number,
            const std::vector<std::pair<std::string, std::string>>& partitions) {
    device(folder, number, false);
    for (const auto& [name, partNumber] : partitions)
      device(fs::path(folder) / name, partNumber, true);
  }
  // Each link is named after the target's last component, so two members of one file system get
  // two links.
  void btrfsMember(const std::string& folder, const std::string& target) {
    const fs::path link = root / folder / "devices" / fs::path(target).filename();
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(target, link);
  }
  void slave(const std::string& folder, const std::string& target) {
    const fs::path link = root / folder / "slaves" / fs::path(target).filename();
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(target, link);
  }

  // Each call rewrites mountinfo and swaps, so the rows of one test share the tree but not their
  // tables. The swaps header mirrors the first line of /proc/swaps.
  std::set<dev_t> systemDevices(const std::string& mountInfo, const std::string& swaps,
                                std::map<std::string, dev_t> files = {}) {
    writeFile(root / "mountinfo", mountInfo);
    writeFile(root / "swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n" + swaps);
    SystemDisks::Sources sources;
    sources.sysfs = root.string();
    sources.mountInfo = (root / "mountinfo").string();
    sources.swaps = (root / "swaps").string();
    sources.udevData = (root / "udev").string();
    // Per the rows below, mounts beneath these folders are left out, while /media itself and
    // /mediastore, which only shares the prefix, are counted.
    sources.servedFolders = {"/media", "/run/media", "/Volumes"};
    // Answers a path's device from files alone, which the lambda captures by copy; any other path
    // gives none.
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

// Builds a mountinfo line: id 28, parent 1, number, root /, mount point, options, one optional
// field, the - separator, type, source and super options. For example, mountLine("254:2", "/",
// "ext4", "/dev/vda2") gives "28 1 254:2 / / rw,relatime shared:1 - ext4 /dev/vda2 rw".
std::string mountLine(const std::string& number, const std::string& mountPoint,
                      const std::string& type, const std::string& source) {
  return "28 1 " + number + " / " + mountPoint + " rw,relatime shared:1 - " + type + " " + source +
         " rw\n";
}

// Every row runs against the same tree; each expected set holds every mounted device, its whole
// disk, and the devices below it.
TEST_F(SysfsFixture, FindsTheDevicesUnderTheSystemAndTheirWholeDisks) {
  struct Row {
    const char* name;
    std::string mountInfo;
    std::string swaps;
    std::map<std::string, dev_t> files;
    std::set<dev_t> expected;
  };
  // Volumes that come and go, and file systems on no disk.
  const std::string noise = mountLine("0:22", "/sys", "sysfs", "sysfs") +
                            mountLine("0:5", "/dev", "devtmpfs", "udev") +
                            mountLine("0:26", "/run", "tmpfs", "tmpfs") +
                            mountLine("8:33", "/media/user/STICK", "ntfs", "/dev/sdc1");
  const std::string root2 = mountLine("254:2", "/", "ext4", "/dev/vda2");
  // vda with its EFI system partition vda1.
  const std::set<dev_t> vda = {dev(254, 0), dev(254, 1)};
  // Returns the union of a and b; a is taken by copy.
  auto with = [](std::set<dev_t> a, const std::set<dev_t>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  // Traces of the expected sets: 254:2 adds its disk 254:0 and that disk's EFI partition 254:1.
  // 253:0 reaches its slave sdb2 (8:18), whose disk 8:16 brings XBOOTLDR 8:17. 9:0 follows both
  // slaves, 8:49 and 8:65, to their disks. /dev/sdf1 maps through files to 8:81, and the btrfs
  // folder adds the second member 8:97 and both disks. In these rows, major-0 mounts count only
  // through btrfs sources, and a swap file counts by its path's device, with \040 read as a space.
  const std::vector<Row> rows = {
      {"rootOnAPartition", noise + root2, "", {}, with(vda, {dev(254, 2)})},
      {"rootOnAWholeDisk", mountLine("254:0", "/", "ext4", "/dev/vda"), "", {}, vda},
      {"usrOnDeviceMapper",
       mountLine("253:0", "/usr", "ext4", "/dev/mapper/usr"),
       "",
       {},
       // sdb with its XBOOTLDR partition sdb1.
       {dev(253, 0), dev(8, 18), dev(8, 16), dev(8, 17)}},
      {"bootAndEfiBelowIt",
       mountLine("254:1", "/boot", "ext4", "/dev/vda1") +
           mountLine("8:17", "/boot/efi", "vfat", "/dev/sdb1"),
       "",
       {},
       {dev(254, 1), dev(254, 0), dev(8, 17), dev(8, 16)}},
      {"homeOnAnotherDisk",
       root2 + mountLine("8:49", "/home", "ext4", "/dev/sdd1"),
       "",
       {},
       with(vda, {dev(254, 2), dev(8, 49), dev(8, 48)})},
      {"varOnALogicalVolume",
       root2 + mountLine("253:0", "/var", "ext4", "/dev/mapper/vg-var"),
       "",
       {},
       with(vda, {dev(254, 2), dev(253, 0), dev(8, 18), dev(8, 16), dev(8, 17)})},
      {"anywhereElseOutsideTheServedFolders",
       mountLine("8:33", "/srv/stick", "ntfs", "/dev/sdc1") +
           mountLine("8:49", "/mediastore", "ext4", "/dev/sdd1") +
           mountLine("8:65", "/media", "ext4", "/dev/sde1"),
       "",
       {},
       {dev(8, 33), dev(8, 32), dev(8, 49), dev(8, 48), dev(8, 65), dev(8, 64)}},
      {"efiMountedAtEfi",
       root2 + mountLine("254:1", "/efi", "vfat", "/dev/vda1"),
       "",
       {},
       with(vda, {dev(254, 2)})},
      {"idleAutomountOfBootStillHoldsTheEfiSystemPartition",
       root2 + mountLine("0:45", "/boot", "autofs", "systemd-1"),
       "",
       {},
       with(vda, {dev(254, 2)})},
      {"idleAutomountAloneNamesNoDisk",
       mountLine("0:45", "/efi", "autofs", "systemd-1"),
       "",
       {},
       {}},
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
      {"btrfsRaid1RootTakesItsSecondDevice",
       mountLine("0:33", "/", "btrfs", "/dev/sdf1"),
       "",
       {{"/dev/sdf1", dev(8, 81)}},
       {dev(8, 81), dev(8, 80), dev(8, 97), dev(8, 96)}},
      // Any user can make a FUSE mount in a folder of their own and name
      // it after a disk (fsname=); its number is anonymous.
      {"userFuseMountNamedAfterTheRootDisk",
       mountLine("0:52", "/home/u/x", "fuse", "/dev/vda2") +
           mountLine("0:53", "/home/u/y", "fuse.sshfs", "/dev/sdd1") +
           mountLine("0:54", "/home/u/z", "fuseblk", "/dev/sde1"),
       "",
       {{"/dev/vda2", dev(254, 2)}, {"/dev/sdd1", dev(8, 49)}, {"/dev/sde1", dev(8, 65)}},
       {}},
      {"aMountWithANumberCountsByItsNumberNotItsSource",
       mountLine("8:33", "/srv/stick", "fuseblk", "/dev/vda2"),
       "",
       {{"/dev/vda2", dev(254, 2)}},
       {dev(8, 33), dev(8, 32)}},
      {"overlayRootHasNoDisk", mountLine("0:40", "/", "overlay", "overlay"), "", {}, {}},
      {"swapPartition",
       "",
       "/dev/vda3                               partition\t8388604\t0\t-2\n",
       {{"/dev/vda3", dev(254, 3)}},
       with(vda, {dev(254, 3)})},
      {"swapFileWithASpaceLiesOnItsFileSystem",
       "",
       "/swap\\040file                          file\t\t1048572\t0\t-3\n",
       {{"/swap file", dev(8, 17)}},
       {dev(8, 17), dev(8, 16)}},
      {"usbStickUnderMediaIsServed", noise, "", {}, {}},
      {"removableMediaAndTheMountRootAreServed",
       mountLine("8:33", "/run/media/user/STICK", "vfat", "/dev/sdc1") +
           mountLine("8:49", "/Volumes/Data", "fuseblk", "/dev/sdd1") +
           mountLine("8:65", "/media/user/with\\040space", "ntfs", "/dev/sde1"),
       "",
       {},
       {}},
      {"nothingMounted", "", "", {}, {}},
  };
  // The row's name labels any failing comparison.
  for (const auto& row : rows)
    EXPECT_EQ(systemDevices(row.mountInfo, row.swaps, row.files), row.expected) << row.name;
}

// 259:7 has no dev/block link in the tree, yet the mounted number itself is expected, with no disk
// added.
TEST_F(SysfsFixture, ADeviceMissingFromSysfsIsStillRefusedItself) {
  // udisks2 may not know the system disk; sysfs may not list it either.
  EXPECT_EQ(systemDevices(mountLine("259:7", "/", "ext4", "/dev/nvme0n1p7"), ""),
            std::set<dev_t>{dev(259, 7)});
}

// stat("/") gives the device that holds the root file system.
TEST(SystemDisksOfThisMachine, HoldTheDeviceOfTheRootFileSystem) {
  struct stat st {};
  ASSERT_EQ(stat("/", &st), 0);
  // devices() is called before the skip check, so it runs even when the test skips.
  const auto devices = SystemDisks().devices();
  // Major 0 marks an anonymous device, such as an overlay or tmpfs root, which no disk holds.
  if (major(st.st_dev) == 0) {
    GTEST_SKIP() << "the root file system here is on no block device (" << major(st.st_dev) << ":"
                 << minor(st.st_dev) << ")";
  }
  EXPECT_TRUE(devices.count(st.st_dev)) << major(st.st_dev) << ":" << minor(st.st_dev);
}

// name also becomes the test's suffix through the generator at the end of
// INSTANTIATE_TEST_SUITE_P, so it must be a valid test name.
struct SystemDiskCall {
  const char* name;
  std::function<void(HelperTool&, shared::HelperToolProtocol::OutputReply)> call;
};

class SystemDiskRefusals : public HelperFixture,
                           public ::testing::WithParamInterface<SystemDiskCall> {};

// The refusal must come before any command runs: the runner records no calls, and the reply
// carries kRefusedStatus and the reason text.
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

// Each entry calls one disk operation on /dev/disk0 or /dev/disk16, which the fixture's tool must
// refuse as a system disk.
INSTANTIATE_TEST_SUITE_P(
    Table, SystemDiskRefusals,
    ::testing::Values(SystemDiskCall{"format",
                                     [](HelperTool& subject, auto r) {
                                       // auto r receives the OutputReply that RunNothing passes
                                       // in.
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
                                     }},
                      SystemDiskCall{"unmount",
                                     [](HelperTool& subject, auto r) {
                                       subject.unmountDiskWithDiskUtilExecutablePath(
                                           "/usr/sbin/diskutil", "/dev/disk16", r);
                                     }},
                      SystemDiskCall{"rename",
                                     [](HelperTool& subject, auto r) {
                                       subject.renameUnmountedVolumeWithDiskUtilExecutablePath(
                                           "/usr/sbin/diskutil", "/dev/disk16", "x", r);
                                     }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace helper::test
