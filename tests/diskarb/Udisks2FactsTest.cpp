// The mapping from udisks2's properties and sysfs facts to description keys,
// over snapshots of udisks2's objects: a loop device with partitions (recorded
// on the real stack, see snapshots/loop-gpt-ntfs-exfat.txt), and a USB stick,
// an SD card, a system disk and an optical drive written from the property
// shapes udisks2 documents (Block, Partition, PartitionTable, Filesystem,
// Loop and Drive interfaces).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/diskarb/DiskFacts.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/udisks2/Facts.hpp"
#include "platform/diskarb/udisks2/Names.hpp"

namespace platform::diskarb::udisks2 {
namespace {

using plist::Value;

// Tests the path from udisks2's objects and sysfs facts to description keys. Each snapshot builder
// fills a Snapshot with interface property maps keyed by object path, using the block, partition,
// filesystem, drive and sysfsOf helpers. factsOf looks a block object up by kernel name and passes
// it to factsFromProperties together with the whole object map and the callbacks from sourceOf.
// makeDescription then turns the facts into keys, which the parameterised rows compare key by key.
// The lambdas from sourceOf hold the snapshot by reference, so the snapshot must outlive each
// factsOf call.
constexpr const char* kBlocks = "/org/freedesktop/UDisks2/block_devices/";
// Drive objects live under this prefix. A block's Drive property names one of them by full path,
// and "/" (the block helper's default, which the loop snapshot keeps) leaves the block with no
// drive.
constexpr const char* kDrives = "/org/freedesktop/UDisks2/drives/";

// udisks2's objects as the backend's cache holds them, and what sysfs says
// of each block device.
struct Snapshot {
  // Keyed by object path, then interface name, then property name, in the shape
  // factsFromProperties reads.
  Objects objects;
  // Read through sourceOf's first callback; a kernel name missing here yields a
  // default-constructed SysfsFacts.
  std::map<std::string, SysfsFacts> sysfs;          // by kernel name
  // Empty in every snapshot builder; only the late-backing-file test fills it, keyed by the whole
  // disk's sysfs path.
  std::map<std::string, std::string> backingFiles;  // by whole-disk sysfs path
};

// A udisks2 string property, stored as the std::string alternative of Plain.
Plain text(const char* value) { return std::string(value); }
// A udisks2 byte-array property such as Device or BackingFile, converted through bytesOf.
Plain bytes(const std::string& value) { return bytesOf(value); }
// An array of byte strings such as MountPoints, each element converted through bytesOf and kept in
// the order given.
Plain paths(std::vector<std::string> values) {
  ByteStrings out;
  for (const auto& v : values) out.push_back(bytesOf(v));
  return out;
}

// The block's Id* properties. All fields default to empty, which is how the whole disks here carry
// no recognised content.
struct Content {
  const char* usage = "";
  const char* type = "";
  const char* version = "";
  const char* label = "";
  const char* uuid = "";
};

// Builds the Block interface. DeviceNumber packs major and minor as major*256+minor, so sdb1 (8,
// 17) gives 2065 and loop0p1 (259, 0) gives 66304. Both icon hints are empty, so any icon in a
// row's expectations comes from somewhere other than udisks2's hint, unless a test overrides
// HintIconName.
Properties block(const std::string& name, std::uint64_t major, std::uint64_t minor,
                 std::uint64_t size, const std::string& drive = "/", Content content = {},
                 bool readOnly = false) {
  return {
      {"Device", bytes("/dev/" + name)},
      {"PreferredDevice", bytes("/dev/" + name)},
      {"DeviceNumber", Plain(major * 256 + minor)},
      {"Drive", Plain(drive)},
      {"Size", Plain(size)},
      {"ReadOnly", Plain(readOnly)},
      {"IdUsage", text(content.usage)},
      {"IdType", text(content.type)},
      {"IdVersion", text(content.version)},
      {"IdLabel", text(content.label)},
      {"IdUUID", text(content.uuid)},
      {"HintIconName", text("")},
      {"HintSymbolicIconName", text("")},
  };
}

// Builds the Partition interface. Table is the full object path of the partitioned whole disk, so
// table must be that disk's kernel name. Type is a GPT type GUID or an MBR type such as "0x07".
Properties partition(std::uint32_t number, const std::string& table, const char* type,
                     const char* uuid, const char* name = "") {
  return {{"Number", Plain(number)},
          {"Table", Plain(std::string(kBlocks) + table)},
          {"Type", text(type)},
          {"UUID", text(uuid)},
          {"Name", text(name)}};
}

// Builds the Filesystem interface with Size fixed at zero; mount points default to none, meaning
// unmounted.
Properties filesystem(std::vector<std::string> mountPoints = {}) {
  return {{"MountPoints", paths(std::move(mountPoints))}, {"Size", Plain(std::uint64_t{0})}};
}

// The snapshots fill this positionally with brace initialisers, so changing the field order
// silently changes every drive.
struct DriveShape {
  const char* vendor;
  const char* model;
  const char* revision;
  const char* wwn;
  const char* bus;
  const char* media;
  bool removable;
  bool mediaRemovable;
  bool ejectable;
};

// Builds the Drive interface. Every drive gets the same Serial, so no row can tell drives apart by
// serial.
Properties drive(const DriveShape& d) {
  return {{"Vendor", text(d.vendor)},        {"Model", text(d.model)},
          {"Revision", text(d.revision)},    {"WWN", text(d.wwn)},
          {"ConnectionBus", text(d.bus)},    {"Media", text(d.media)},
          {"Removable", Plain(d.removable)}, {"MediaRemovable", Plain(d.mediaRemovable)},
          {"Ejectable", Plain(d.ejectable)}, {"Serial", text("0123456789AB")}};
}

// Marks the record as found. A whole disk passes an empty wholeName and is its own wholeSysfsPath.
// A partition's whole-disk path is its parent directory, e.g. ".../block/sdb/sdb1" gives
// ".../block/sdb".
SysfsFacts sysfsOf(const std::string& path, const std::string& wholeName,
                   const std::string& devicePath, const std::string& subsystem,
                   std::uint32_t blockSize = 512, bool loop = false) {
  SysfsFacts s;
  s.found = true;
  s.sysfsPath = path;
  s.wholeName = wholeName;
  s.wholeSysfsPath = wholeName.empty() ? path : path.substr(0, path.rfind('/'));
  s.deviceSysfsPath = devicePath;
  s.deviceSubsystem = subsystem;
  s.logicalBlockSize = blockSize;
  s.isLoop = loop;
  return s;
}

// Object path of a block device by kernel name, e.g. at("sdb1") is kBlocks followed by "sdb1".
std::string at(const char* name) { return std::string(kBlocks) + name; }

// Recorded: udisksctl info of loop0 with a GPT table, "Data" (NTFS "QNTFS")
// and an unnamed exFAT partition ("QEXFAT").
Snapshot loopWithPartitions() {
  using namespace names;
  // No Drive object exists here. The whole disk alone carries the Loop and PartitionTable
  // interfaces, and its partitions reach it through their Table property.
  Snapshot s;
  s.objects[at("loop0")] = {
      {kBlock, block("loop0", 7, 0, 67108864)},
      {kLoop, {{"BackingFile", bytes("/tmp/hu/snap.img")}, {"Autoclear", Plain(false)}}},
      {kPartitionTable, {{"Type", text("gpt")}}},
  };
  s.objects[at("loop0p1")] = {
      {kBlock, block("loop0p1", 259, 0, 25165824, "/",
                     {"filesystem", "ntfs", "", "QNTFS", "2105C7F93AE1BF35"})},
      {kFilesystem, filesystem()},
      {kPartition, partition(1, "loop0", "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7",
                             "fde46880-5476-bb4c-98d5-3bf7235c414a", "Data")},
  };
  s.objects[at("loop0p2")] = {
      {kBlock, block("loop0p2", 259, 1, 39845888, "/",
                     {"filesystem", "exfat", "1.0", "QEXFAT", "7FDF-FB5A"})},
      {kFilesystem, filesystem()},
      {kPartition, partition(2, "loop0", "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7",
                             "d39e76a2-e291-5a4e-a422-7d7ab51049aa")},
  };
  // Loop devices have no hardware parent, so device path and subsystem stay empty. The partitions
  // are flagged as loop too, which lets them be recognised without the whole disk's object.
  const std::string loop = "/sys/devices/virtual/block/loop0";
  s.sysfs["loop0"] = sysfsOf(loop, "", "", "", 512, true);
  s.sysfs["loop0p1"] = sysfsOf(loop + "/loop0p1", "loop0", "", "", 512, true);
  s.sysfs["loop0p2"] = sysfsOf(loop + "/loop0p2", "loop0", "", "", 512, true);
  return s;
}

// A USB stick with an MBR table and one mounted NTFS volume.
Snapshot usbStick() {
  using namespace names;
  Snapshot s;
  // This path must equal the Drive property passed to each block below, or the blocks lose their
  // drive.
  const std::string drivePath = std::string(kDrives) + "Generic_Flash_Disk_0123456789AB";
  s.objects[drivePath] = {
      {kDrive, drive({"Generic", "Flash Disk", "8.07", "", "usb", "thumb", true, true, true})}};
  s.objects[at("sdb")] = {
      {kBlock, block("sdb", 8, 16, 16008609792, drivePath)},
      {kPartitionTable, {{"Type", text("dos")}}},
  };
  s.objects[at("sdb1")] = {
      {kBlock, block("sdb1", 8, 17, 16007561216, drivePath,
                     {"filesystem", "ntfs", "", "STICK", "4A3B2C1D0E0F1A2B"})},
      {kFilesystem, filesystem({"/media/user/STICK"})},
      {kPartition, partition(1, "sdb", "0x07", "1a2b3c4d-01")},
  };
  // A SCSI device beneath a USB port. Both sdb and sdb1 point at it, with subsystem "scsi".
  const std::string device =
      "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
  s.sysfs["sdb"] = sysfsOf(device + "/block/sdb", "", device, "scsi");
  s.sysfs["sdb1"] = sysfsOf(device + "/block/sdb/sdb1", "sdb", device, "scsi");
  return s;
}

// An SD card in a built-in reader: MBR, one exFAT volume.
Snapshot sdCard() {
  using namespace names;
  Snapshot s;
  // The card's drive is removable but has neither removable media nor ejection; the SdCardVolume
  // row expects both MediaEjectable and MediaRemovable false from this.
  const std::string drivePath = std::string(kDrives) + "SC32G_0x1234abcd";
  s.objects[drivePath] = {
      {kDrive, drive({"", "SC32G", "", "", "sdio", "flash_sd", true, false, false})}};
  s.objects[at("mmcblk0")] = {
      {kBlock, block("mmcblk0", 179, 0, 31914983424, drivePath)},
      {kPartitionTable, {{"Type", text("dos")}}},
  };
  s.objects[at("mmcblk0p1")] = {
      {kBlock, block("mmcblk0p1", 179, 1, 31910789120, drivePath,
                     {"filesystem", "exfat", "1.0", "CARD", "3A4B-5C6D"})},
      {kFilesystem, filesystem()},
      {kPartition, partition(1, "mmcblk0", "0x07", "00000000-01")},
  };
  // The SdCardVolume row expects the bus path to be this path's parent, ".../mmc_host/mmc0", not
  // the card's own directory.
  const std::string device = "/sys/devices/platform/soc/fe340000.mmc/mmc_host/mmc0/mmc0:aaaa";
  s.sysfs["mmcblk0"] = sysfsOf(device + "/block/mmcblk0", "", device, "mmc");
  s.sysfs["mmcblk0p1"] = sysfsOf(device + "/block/mmcblk0/mmcblk0p1", "mmcblk0", device, "mmc");
  return s;
}

// The system disk: SATA, GPT, an EFI partition and the root file system.
Snapshot systemDisk() {
  using namespace names;
  Snapshot s;
  const std::string drivePath = std::string(kDrives) + "Generic_SSD_512GB_S1234";
  // Not removable, with empty bus and media. The SystemDiskRoot row expects the WWN's hex digits
  // after "0x" as eight bytes of DeviceGUID: 50 02 53 8e 40 a1 b2 c3.
  s.objects[drivePath] = {{kDrive, drive({"", "Generic SSD 512GB", "1B2QEXM7", "0x5002538e40a1b2c3",
                                          "", "", false, false, false})}};
  s.objects[at("sda")] = {
      {kBlock, block("sda", 8, 0, 512110190592, drivePath)},
      {kPartitionTable, {{"Type", text("gpt")}}},
  };
  s.objects[at("sda1")] = {
      {kBlock,
       block("sda1", 8, 1, 536870912, drivePath, {"filesystem", "vfat", "FAT32", "", "5A1B-2C3D"})},
      {kFilesystem, filesystem({"/boot/efi"})},
      {kPartition, partition(1, "sda", "c12a7328-f81f-11d2-ba4b-00a0c93ec93b",
                             "0b8c1f2e-3d4a-4b5c-8d6e-7f8091a2b3c4", "EFI System Partition")},
  };
  s.objects[at("sda2")] = {
      {kBlock, block("sda2", 8, 2, 511571222528, drivePath,
                     {"filesystem", "ext4", "1.0", "", "2f0c5a3e-7b1d-4c8e-9f2a-6d5b4c3a2b1c"})},
      {kFilesystem, filesystem({"/"})},
      {kPartition, partition(2, "sda", "0fc63daf-8483-4772-8e79-3d69d8477de4",
                             "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d")},
  };
  const std::string device = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
  s.sysfs["sda"] = sysfsOf(device + "/block/sda", "", device, "scsi");
  s.sysfs["sda1"] = sysfsOf(device + "/block/sda/sda1", "sda", device, "scsi");
  s.sysfs["sda2"] = sysfsOf(device + "/block/sda/sda2", "sda", device, "scsi");
  return s;
}

// An optical drive holding a DVD with an ISO 9660 file system.
Snapshot opticalDrive() {
  using namespace names;
  Snapshot s;
  const std::string drivePath = std::string(kDrives) + "DVD_RW_DRIVE_0123";
  // The disc has neither a Partition nor a PartitionTable interface; the OpticalDisc row expects
  // it to be both whole and leaf, with empty content.
  s.objects[drivePath] = {
      {kDrive, drive({"", "DVD-RW DRIVE", "1.00", "", "", "optical_dvd", true, true, true})}};
  s.objects[at("sr0")] = {
      {kBlock,
       block("sr0", 11, 0, 4700372992, drivePath,
             {"filesystem", "iso9660", "Joliet Extension", "INSTALL", "2024-01-01-12-00-00-00"},
             true)},
      {kFilesystem, filesystem()},
  };
  const std::string device = "/sys/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";
  // A 2048-byte logical block size, which the OpticalDisc row expects as MediaBlockSize. The other
  // snapshots keep the default 512.
  s.sysfs["sr0"] = sysfsOf(device + "/block/sr0", "", device, "scsi", 2048);
  return s;
}

// Adapts a snapshot to the two lookups the facts code makes: sysfs facts by kernel name, with the
// numeric argument ignored, and a loop backing file by whole-disk sysfs path. A miss yields an
// empty SysfsFacts or an empty string.
SysfsSource sourceOf(const Snapshot& s) {
  return {
      [&s](const std::string& name, std::uint64_t) {
        auto it = s.sysfs.find(name);
        return it == s.sysfs.end() ? SysfsFacts{} : it->second;
      },
      [&s](const std::string& wholeSysfsPath) {
        auto it = s.backingFiles.find(wholeSysfsPath);
        return it == s.backingFiles.end() ? std::string() : it->second;
      },
  };
}

// Only an unknown kernel name is turned away here. Whatever factsFromProperties returns passes
// through, including its refusals tested below. Handing it the whole object map lets it reach the
// drive and the partition table object.
std::optional<DiskFacts> factsOf(const Snapshot& s, const std::string& name) {
  auto object = s.objects.find(at(name.c_str()));
  if (object == s.objects.end()) return std::nullopt;
  return factsFromProperties(s.objects, object->second, sourceOf(s));
}

// Placed as a row's expected value to demand that the key be absent from the description.
const std::optional<Value> kAbsent;

// The expected icon value: a dictionary naming the udisks2 bundle identifier and the icon name as
// the resource file.
Value iconNamed(const char* name) {
  return Value(plist::Dictionary{{"CFBundleIdentifier", "org.freedesktop.UDisks2"},
                                 {"IOBundleResourceFile", name}});
}

// One parameterised case: the snapshot builder to run, the kernel name to describe, and only the
// keys worth checking for it.
struct Row {
  const char* title;
  Snapshot (*snapshot)();
  const char* bsdName;
  std::vector<std::pair<const char*, std::optional<Value>>> keys;  // nothing: the key is absent
};

// Lets gtest print a failing row by its title instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.title; }

class SnapshotKeysTest : public ::testing::TestWithParam<Row> {};

TEST_P(SnapshotKeysTest, DescribeTheDiskAsThePlatformWould) {
  const Row& row = GetParam();
  // Kept in a named local so the references held by sourceOf stay valid while factsOf runs.
  const Snapshot snapshot = row.snapshot();
  auto facts = factsOf(snapshot, row.bsdName);
  ASSERT_TRUE(facts) << row.bsdName << " has no facts";
  // Only the keys listed in the row are checked; any other keys in the description are ignored.
  const auto d = makeDescription(*facts);
  for (const auto& [key, expected] : row.keys) {
    auto it = d.find(key);
    // An absent expectation demands a missing key. A present one must be found before comparing,
    // hence ASSERT and not EXPECT on lookup.
    if (!expected) {
      EXPECT_EQ(it, d.end()) << key << " should be absent";
      continue;
    }
    ASSERT_NE(it, d.end()) << key << " is missing";
    EXPECT_EQ(it->second, *expected) << key;
  }
}

// The final lambda names each instance after its row title, so titles must be unique and contain
// only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Disks, SnapshotKeysTest,
    ::testing::Values(
        Row{"LoopWhole",
            loopWithPartitions,
            "loop0",
            {{kDADiskDescriptionMediaBSDNameKey, Value("loop0")},
             {kDADiskDescriptionMediaBSDMajorKey, Value(7)},
             {kDADiskDescriptionMediaBSDUnitKey, Value(0)},
             {kDADiskDescriptionMediaWholeKey, Value(true)},
             {kDADiskDescriptionMediaLeafKey, Value(false)},
             {kDADiskDescriptionMediaContentKey, Value("GUID_partition_scheme")},
             {kDADiskDescriptionMediaNameKey, Value("Disk Image Media")},
             {kDADiskDescriptionDeviceModelKey, Value("Disk Image")},
             {kDADiskDescriptionDeviceProtocolKey, Value("Virtual Interface")},
             {kDADiskDescriptionDevicePathKey,
              Value("IOService:/sys/devices/virtual/block/loop0/loop")},
             {kDADiskDescriptionMediaSizeKey, Value(67108864)},
             {kDADiskDescriptionMediaIconKey, iconNamed("drive-removable-media")},
             {kDADiskDescriptionVolumeKindKey, kAbsent}}},
        Row{"LoopNtfsPartition",
            loopWithPartitions,
            "loop0p1",
            {{kDADiskDescriptionMediaBSDMajorKey, Value(259)},
             {kDADiskDescriptionMediaBSDMinorKey, Value(0)},
             {kDADiskDescriptionMediaBSDUnitKey, Value(0)},
             {kDADiskDescriptionMediaWholeKey, Value(false)},
             {kDADiskDescriptionMediaLeafKey, Value(true)},
             {kDADiskDescriptionMediaContentKey, Value("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")},
             {kDADiskDescriptionMediaNameKey, Value("Data")},
             {kDADiskDescriptionMediaUUIDKey,
              Value(*plist::Uuid::parse("fde46880-5476-bb4c-98d5-3bf7235c414a"))},
             {kDADiskDescriptionDeviceModelKey, Value("Disk Image")},
             {kDADiskDescriptionDeviceInternalKey, Value(false)},
             {kDADiskDescriptionMediaEjectableKey, Value(true)},
             {kDADiskDescriptionMediaRemovableKey, Value(false)},
             {kDADiskDescriptionMediaPathKey,
              Value("IOService:/sys/devices/virtual/block/loop0/loop0p1")},
             {kDADiskDescriptionVolumeKindKey, Value("ntfs")},
             {kDADiskDescriptionVolumeTypeKey, Value("NTFS")},
             {kDADiskDescriptionVolumeNameKey, Value("QNTFS")},
             {kDADiskDescriptionVolumeMountableKey, Value(true)},
             {kDADiskDescriptionVolumeUUIDKey, Value(uuidFromSerial("2105C7F93AE1BF35"))},
             // The identifier as blkid shows it, and the bus as sysfs names it.
             {kVolumeFileSystemIdentifierKey, Value("2105C7F93AE1BF35")},
             {kDADiskDescriptionBusPathKey, Value("/sys/devices/virtual/block/loop0")},
             {kDADiskDescriptionVolumePathKey, kAbsent},
             {kDADiskDescriptionMediaIconKey, iconNamed("drive-removable-media")}}},
        Row{"LoopExfatPartition",
            loopWithPartitions,
            "loop0p2",
            {{kDADiskDescriptionMediaBSDMinorKey, Value(1)},
             {kDADiskDescriptionMediaNameKey, Value("")},
             {kDADiskDescriptionVolumeKindKey, Value("exfat")},
             {kDADiskDescriptionVolumeTypeKey, Value("ExFAT")},
             {kDADiskDescriptionVolumeNameKey, Value("QEXFAT")},
             {kDADiskDescriptionVolumeUUIDKey, Value(uuidFromSerial("7FDF-FB5A"))},
             {kVolumeFileSystemIdentifierKey, Value("7FDF-FB5A")},
             {kDADiskDescriptionMediaSizeKey, Value(39845888)}}},
        Row{"UsbStickWhole",
            usbStick,
            "sdb",
            {{kDADiskDescriptionMediaContentKey, Value("FDisk_partition_scheme")},
             {kDADiskDescriptionMediaNameKey, Value("Generic Flash Disk Media")},
             {kDADiskDescriptionMediaBSDUnitKey, Value(1)},
             {kDADiskDescriptionMediaLeafKey, Value(false)},
             {kDADiskDescriptionDeviceVendorKey, Value("Generic")},
             {kDADiskDescriptionDeviceRevisionKey, Value("8.07")}}},
        Row{"UsbStickVolume",
            usbStick,
            "sdb1",
            {{kDADiskDescriptionMediaContentKey, Value("Windows_NTFS")},
             {kDADiskDescriptionMediaUUIDKey, kAbsent},  // an MBR id, not a UUID
             {kDADiskDescriptionDeviceProtocolKey, Value("USB")},
             {kDADiskDescriptionBusNameKey, Value("usb")},
             {kDADiskDescriptionDeviceInternalKey, Value(false)},
             {kDADiskDescriptionDeviceModelKey, Value("Flash Disk")},
             {kDADiskDescriptionDeviceGUIDKey, kAbsent},
             {kDADiskDescriptionMediaEjectableKey, Value(true)},
             {kDADiskDescriptionMediaRemovableKey, Value(true)},
             {kDADiskDescriptionMediaKindKey, Value("IOMedia")},
             {kDADiskDescriptionVolumeKindKey, Value("ntfs")},
             {kDADiskDescriptionVolumeNameKey, Value("STICK")},
             {kDADiskDescriptionVolumePathKey,
              Value(plist::Url::fileUrl("/media/user/STICK", true))},
             {kDADiskDescriptionMediaIconKey, iconNamed("drive-removable-media-usb")}}},
        Row{"SdCardVolume",
            sdCard,
            "mmcblk0p1",
            {{kDADiskDescriptionMediaBSDMajorKey, Value(179)},
             {kDADiskDescriptionMediaBSDMinorKey, Value(1)},
             {kDADiskDescriptionMediaBSDUnitKey, Value(0)},
             {kDADiskDescriptionDeviceProtocolKey, Value("Secure Digital")},
             {kDADiskDescriptionBusNameKey, Value("sdio")},
             {kDADiskDescriptionDeviceInternalKey, Value(false)},
             {kDADiskDescriptionDeviceModelKey, Value("SC32G")},
             {kDADiskDescriptionDeviceVendorKey, kAbsent},
             {kDADiskDescriptionMediaEjectableKey, Value(false)},
             {kDADiskDescriptionMediaRemovableKey, Value(false)},
             {kDADiskDescriptionVolumeKindKey, Value("exfat")},
             {kDADiskDescriptionVolumeNameKey, Value("CARD")},
             {kDADiskDescriptionBusPathKey,
              Value("/sys/devices/platform/soc/fe340000.mmc/mmc_host/mmc0")},
             {kDADiskDescriptionMediaIconKey, iconNamed("media-flash-sd-mmc")}}},
        Row{"SystemDiskRoot",
            systemDisk,
            "sda2",
            {{kDADiskDescriptionDeviceInternalKey, Value(true)},
             {kDADiskDescriptionDeviceProtocolKey, Value("SATA")},
             {kDADiskDescriptionBusNameKey, Value("scsi")},
             {kDADiskDescriptionDeviceGUIDKey,
              Value(plist::Data{0x50, 0x02, 0x53, 0x8e, 0x40, 0xa1, 0xb2, 0xc3})},
             {kDADiskDescriptionDeviceModelKey, Value("Generic SSD 512GB")},
             {kDADiskDescriptionMediaEjectableKey, Value(false)},
             {kDADiskDescriptionMediaRemovableKey, Value(false)},
             {kDADiskDescriptionMediaContentKey, Value("0FC63DAF-8483-4772-8E79-3D69D8477DE4")},
             {kDADiskDescriptionVolumeKindKey, Value("ext4")},
             {kDADiskDescriptionVolumeTypeKey, Value("Linux ext4")},
             {kDADiskDescriptionVolumeUUIDKey,
              Value(*plist::Uuid::parse("2f0c5a3e-7b1d-4c8e-9f2a-6d5b4c3a2b1c"))},
             // A UUID keeps the system's lower case.
             {kVolumeFileSystemIdentifierKey, Value("2f0c5a3e-7b1d-4c8e-9f2a-6d5b4c3a2b1c")},
             {kDADiskDescriptionVolumePathKey, Value(plist::Url::fileUrl("/", true))},
             {kDADiskDescriptionMediaIconKey, iconNamed("drive-harddisk")}}},
        Row{"SystemDiskEfi",
            systemDisk,
            "sda1",
            {{kDADiskDescriptionMediaContentKey, Value("C12A7328-F81F-11D2-BA4B-00A0C93EC93B")},
             {kDADiskDescriptionMediaNameKey, Value("EFI System Partition")},
             {kDADiskDescriptionVolumeKindKey, Value("msdos")},
             {kDADiskDescriptionVolumeTypeKey, Value("MS-DOS (FAT32)")},
             {kDADiskDescriptionVolumePathKey, Value(plist::Url::fileUrl("/boot/efi", true))}}},
        Row{"OpticalDisc",
            opticalDrive,
            "sr0",
            {{kDADiskDescriptionMediaKindKey, Value("IODVDMedia")},
             {kDADiskDescriptionMediaTypeKey, Value("optical_dvd")},
             {kDADiskDescriptionMediaBlockSizeKey, Value(2048)},
             {kDADiskDescriptionMediaWholeKey, Value(true)},
             {kDADiskDescriptionMediaLeafKey, Value(true)},
             {kDADiskDescriptionMediaContentKey, Value("")},
             {kDADiskDescriptionMediaNameKey, Value("DVD-RW DRIVE Media")},
             {kDADiskDescriptionMediaWritableKey, Value(false)},
             {kDADiskDescriptionMediaEjectableKey, Value(true)},
             {kDADiskDescriptionMediaRemovableKey, Value(true)},
             {kDADiskDescriptionDeviceInternalKey, Value(false)},
             {kDADiskDescriptionVolumeKindKey, Value("iso9660")},
             {kDADiskDescriptionVolumeNameKey, Value("INSTALL")},
             {kDADiskDescriptionMediaIconKey, iconNamed("media-optical")}}}),
    [](const auto& row) { return std::string(row.param.title); });

// The loop snapshot above is the recording, property for property: every
// scalar property it holds has the recorded value.
TEST(SnapshotRecording, TheLoopSnapshotHoldsWhatWasRecorded) {
  // The directory comes from the QUELLON_DISKARB_SNAPSHOTS macro, which the build must define for
  // this file to compile.
  std::ifstream in(std::string(QUELLON_DISKARB_SNAPSHOTS) + "/loop-gpt-ntfs-exfat.txt");
  ASSERT_TRUE(in) << "the recording is missing";
  // object path -> interface -> property -> recorded text
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> recorded;
  // object and interface persist across lines: each property line is filed under the most recent
  // object header and interface header above it.
  std::string line, object, interface;
  // Strips spaces at both ends, then one pair of enclosing single quotes, e.g. "  'QNTFS' "
  // becomes QNTFS.
  auto trim = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
      text = text.substr(1, text.size() - 2);
    }
    return text;
  };
  while (std::getline(in, line)) {
    // Blank lines and lines starting with # are comments in the recording.
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '/') {
      // An object header starts at column zero; its last character, the trailing separator, is
      // dropped.
      object = line.substr(0, line.size() - 1);
    } else if (line.rfind("  org.", 0) == 0) {
      // An interface header is indented two spaces and begins with "org."; its last character is
      // dropped before trimming.
      interface = trim(line.substr(0, line.size() - 1));
    } else if (line.rfind("    ", 0) == 0 && line.find(':') != std::string::npos &&
               line[4] != ' ') {
      // A property line is indented exactly four spaces and holds a colon. Deeper-indented
      // continuation lines are skipped by the fifth-character test.
      auto colon = line.find(':');
      // Splitting at the first colon keeps any later colons in the value.
      recorded[object][interface][trim(line.substr(4, colon - 4))] = trim(line.substr(colon + 1));
    }
  }
  // Checks in the other direction: each property in the builder must appear in the recording,
  // while recorded properties the builder omits are ignored.
  const Snapshot snapshot = loopWithPartitions();
  std::size_t compared = 0;
  for (const auto& [path, interfaces] : snapshot.objects) {
    for (const auto& [name, properties] : interfaces) {
      for (const auto& [property, value] : properties) {
        // Renders each scalar alternative as udisksctl prints it: booleans as true or false,
        // integers in decimal, byte arrays through byteString. An alternative not listed here
        // leaves text empty.
        std::string text;
        if (auto* b = std::get_if<bool>(&value)) text = *b ? "true" : "false";
        if (auto* u = std::get_if<std::uint32_t>(&value)) text = std::to_string(*u);
        if (auto* u = std::get_if<std::uint64_t>(&value)) text = std::to_string(*u);
        if (auto* t = std::get_if<std::string>(&value)) text = *t;
        if (auto* b = std::get_if<Bytes>(&value)) text = byteString(*b);
        // Arrays of byte strings such as MountPoints span several recorded lines, so they are not
        // compared.
        if (std::holds_alternative<ByteStrings>(value)) continue;
        // operator[] makes an empty entry for an object or interface absent from the recording, so
        // the ASSERT below fails with its name.
        auto& seen = recorded[path][name];
        ASSERT_TRUE(seen.count(property)) << path << " " << name << "." << property;
        EXPECT_EQ(seen.at(property), text) << path << " " << name << "." << property;
        ++compared;
      }
    }
  }
  // The loop snapshot holds 54 scalar properties (16 on loop0 and 19 on each partition), so this
  // bound holds only when the comparison loop actually ran.
  EXPECT_GT(compared, 40u) << "the recording was not read";
}

// ---- the edges of the mapping ------------------------------------------------------

TEST(SnapshotFacts, APartitionNamesItsWholeDiskAndTheLoopsBackingFile) {
  // loop0p2 has no Drive object, since its Drive property is "/", yet it still learns its whole
  // disk, loop status and backing file.
  const Snapshot s = loopWithPartitions();
  auto facts = factsOf(s, "loop0p2");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->wholeDisk, "loop0");
  EXPECT_TRUE(facts->isLoop);
  EXPECT_EQ(facts->loopBackingFile, "/tmp/hu/snap.img");
  EXPECT_EQ(facts->partitionNumber, 2u);
  EXPECT_FALSE(facts->drive);
}

TEST(SnapshotFacts, APartitionBeforeItsTableObjectFindsItsWholeDiskByName) {
  Snapshot s = loopWithPartitions();
  // The table object has not arrived yet: the whole disk comes from sysfs.
  auto table = s.objects.extract(at("loop0"));
  auto alone = factsOf(s, "loop0p1");
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->wholeDisk, "loop0");
  EXPECT_TRUE(alone->isLoop);

  // With the whole disk present under another path, it is found by its device name.
  s.objects["/org/freedesktop/UDisks2/block_devices/loop0_early"] = table.mapped();
  auto found = factsOf(s, "loop0p1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->loopBackingFile, "/tmp/hu/snap.img");
}

TEST(SnapshotFacts, ALoopWhoseBackingFileUdisks2DoesNotShowYetReadsItFromSysfs) {
  Snapshot s = loopWithPartitions();
  // operator[] edits the existing Loop property in place; the rest of the snapshot is unchanged.
  s.objects[at("loop0")][names::kLoop]["BackingFile"] = bytes("");
  auto without = factsOf(s, "loop0");
  ASSERT_TRUE(without);
  // Without a backing file the loop is no disk image, so the description carries no DeviceModel.
  EXPECT_EQ(makeDescription(*without).count(kDADiskDescriptionDeviceModelKey), 0u)
      << "a loop without a backing file is no disk image";

  // The key matches loop0p1's wholeSysfsPath, which sysfsOf derives as the parent of
  // ".../loop0/loop0p1".
  s.backingFiles["/sys/devices/virtual/block/loop0"] = "/srv/images/late.img";
  auto late = factsOf(s, "loop0p1");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->loopBackingFile, "/srv/images/late.img");
  EXPECT_EQ(makeDescription(*late).at(kDADiskDescriptionDeviceModelKey), Value("Disk Image"));
}

TEST(SnapshotFacts, ObjectsWithoutADeviceOrMediaAreNoDisks) {
  Snapshot optical = opticalDrive();
  // The rest of sr0 stays intact, so a zero size alone makes factsOf return nothing.
  optical.objects[at("sr0")][names::kBlock]["Size"] = Plain(std::uint64_t{0});  // no disc
  EXPECT_FALSE(factsOf(optical, "sr0"));

  Snapshot loop = loopWithPartitions();
  // Every other property stays, so a missing Device alone rejects the object.
  loop.objects[at("loop0p1")][names::kBlock].erase("Device");
  EXPECT_FALSE(factsOf(loop, "loop0p1"));
}

TEST(SnapshotFacts, UdisksIconHintWinsOverTheDrivesKind) {
  Snapshot s = usbStick();
  // The USB snapshot would otherwise give the drive-based icon drive-removable-media-usb, as the
  // UsbStickVolume row expects.
  s.objects[at("sdb1")][names::kBlock]["HintIconName"] = text("drive-removable-media-usb-pendrive");
  auto facts = factsOf(s, "sdb1");
  ASSERT_TRUE(facts);
  EXPECT_EQ(makeDescription(*facts).at(kDADiskDescriptionMediaIconKey),
            iconNamed("drive-removable-media-usb-pendrive"));
}

TEST(SnapshotFacts, MountPointsKeepUdisksOrderAndLoseTheirNulBytes) {
  Snapshot s = usbStick();
  // Two mount points in a set order; the facts must list them in that same order.
  s.objects[at("sdb1")][names::kFilesystem]["MountPoints"] =
      paths({"/media/user/STICK", "/mnt/second"});
  auto facts = factsOf(s, "sdb1");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->mountPoints, (std::vector<std::string>{"/media/user/STICK", "/mnt/second"}));
}

}  // namespace
}  // namespace platform::diskarb::udisks2
