// The mapping from Linux facts to description dictionaries.
#include <gtest/gtest.h>

#include "platform/diskarb/DiskFacts.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"

namespace platform::diskarb {
namespace {

using scripted::ScriptedBackend;

// Returns the value stored under `key`, or a shared "<missing>" string value when the key is
// absent. This lets an EXPECT_EQ on an absent key fail with a readable value instead of throwing,
// as `Dictionary::at` would. The fallback is a function-local static, so the returned reference
// stays valid after the call.
const plist::Value& at(const plist::Dictionary& d, const char* key) {
  static const plist::Value missing("<missing>");
  auto it = d.find(key);
  return it == d.end() ? missing : it->second;
}

TEST(Description, LoopDiskLooksLikeADiskImage) {
  auto whole = ScriptedBackend::loopDisk("loop3", "/tmp/a b.img", 64 << 20);
  auto d = makeDescription(whole);
  EXPECT_EQ(at(d, kDADiskDescriptionDeviceModelKey), plist::Value("Disk Image"));
  EXPECT_EQ(at(d, kDADiskDescriptionDeviceProtocolKey), plist::Value("Virtual Interface"));
  EXPECT_EQ(at(d, kDADiskDescriptionMediaEjectableKey), plist::Value(true));
  EXPECT_EQ(at(d, kDADiskDescriptionDeviceInternalKey), plist::Value(false));
  EXPECT_EQ(at(d, kDADiskDescriptionMediaWholeKey), plist::Value(true));
  EXPECT_EQ(at(d, kDADiskDescriptionMediaLeafKey), plist::Value(false));
  EXPECT_EQ(at(d, kDADiskDescriptionMediaContentKey), plist::Value("GUID_partition_scheme"));
  // The unit comes from the whole disk's name: "loop3" gives 3, the same way "loop12" gives 12 in
  // WholeDiskUnits.
  EXPECT_EQ(at(d, kDADiskDescriptionMediaBSDUnitKey), plist::Value(3));
  EXPECT_EQ(at(d, kDADiskDescriptionMediaBSDMajorKey), plist::Value(7));
  EXPECT_EQ(at(d, kDADiskDescriptionMediaSizeKey), plist::Value(64 << 20));
  EXPECT_EQ(at(d, kDADiskDescriptionMediaPathKey),
            plist::Value("IOService:/sys/devices/virtual/block/loop3"));
  // The device path's parent is the loop disk's own entry (it carries "image-path").
  EXPECT_EQ(at(d, kDADiskDescriptionDevicePathKey),
            plist::Value("IOService:/sys/devices/virtual/block/loop3/loop"));
  // A whole disk holds a partition table rather than a file system, so no volume keys are present
  // at all, not even empty ones.
  EXPECT_EQ(d.count(kDADiskDescriptionVolumeKindKey), 0u);
  // The appearance time is stored as a real number. Only its presence is checked because its value
  // depends on the clock.
  EXPECT_TRUE(at(d, kDADiskDescriptionAppearanceTimeKey).real().has_value());
}

TEST(Description, NtfsPartitionHasVolumeKeysOfThePlatformTypes) {
  auto whole = ScriptedBackend::loopDisk("loop3", "/tmp/x.img");
  // This builds partition 1 of `whole` with file system type "ntfs" and label "DATA"; it inherits
  // the loop disk's facts, which is why its model is still "Disk Image".
  auto part = ScriptedBackend::volume("loop3p1", whole, 1, "ntfs", "DATA");
  auto d = makeDescription(part);
  EXPECT_EQ(at(d, kDADiskDescriptionMediaBSDNameKey), plist::Value("loop3p1"));
  EXPECT_EQ(at(d, kDADiskDescriptionMediaWholeKey), plist::Value(false));
  EXPECT_EQ(at(d, kDADiskDescriptionMediaLeafKey), plist::Value(true));
  // On the GUID scheme of the whole disk, a partition's media content is its partition type GUID,
  // written in upper case.
  EXPECT_EQ(at(d, kDADiskDescriptionMediaContentKey),
            plist::Value("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"));
  EXPECT_EQ(at(d, kDADiskDescriptionDeviceModelKey), plist::Value("Disk Image"));
  // The kind is a short lower-case name, while the type is the display name.
  EXPECT_EQ(at(d, kDADiskDescriptionVolumeKindKey), plist::Value("ntfs"));
  EXPECT_EQ(at(d, kDADiskDescriptionVolumeTypeKey), plist::Value("NTFS"));
  EXPECT_EQ(at(d, kDADiskDescriptionVolumeNameKey), plist::Value("DATA"));
  EXPECT_EQ(at(d, kDADiskDescriptionVolumeMountableKey), plist::Value(true));
  EXPECT_EQ(at(d, kDADiskDescriptionVolumeNetworkKey), plist::Value(false));
  // Only checks that both UUIDs are present as Uuid values; their contents come from the scripted
  // facts and are not compared.
  ASSERT_NE(at(d, kDADiskDescriptionVolumeUUIDKey).uuid(), nullptr);
  ASSERT_NE(at(d, kDADiskDescriptionMediaUUIDKey).uuid(), nullptr);
  // An unmounted volume has no volume path key at all.
  EXPECT_EQ(d.count(kDADiskDescriptionVolumePathKey), 0u);

  part.mountPoints = {"/media/root/DATA", "/mnt/other"};
  auto mounted = makeDescription(part);
  const plist::Url* url = at(mounted, kDADiskDescriptionVolumePathKey).url();
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->text, "file:///media/root/DATA/");
}

TEST(Description, VolumeKindAndTypeNames) {
  struct Case {
    const char* idType;
    const char* idVersion;
    const char* kind;
    const char* type;
  };
  // For vfat, the version appears in the type name ("MS-DOS (FAT32)") while the kind is "msdos".
  // An empty idVersion is a valid input for the types whose names ignore it.
  const Case cases[] = {
      {"vfat", "FAT32", "msdos", "MS-DOS (FAT32)"}, {"vfat", "FAT16", "msdos", "MS-DOS (FAT16)"},
      {"exfat", "1.0", "exfat", "ExFAT"},           {"ntfs", "", "ntfs", "NTFS"},
      {"ext4", "1.0", "ext4", "Linux ext4"},        {"btrfs", "", "btrfs", "btrfs"},
  };
  auto whole = ScriptedBackend::wholeDisk("sdb");
  for (const auto& c : cases) {
    auto part = ScriptedBackend::volume("sdb1", whole, 1, c.idType, "L");
    // `volume()` takes no version, so it is set on the facts afterwards, before the description is
    // made.
    part.idVersion = c.idVersion;
    auto d = makeDescription(part);
    EXPECT_EQ(at(d, kDADiskDescriptionVolumeKindKey), plist::Value(c.kind)) << c.idType;
    EXPECT_EQ(at(d, kDADiskDescriptionVolumeTypeKey), plist::Value(c.type)) << c.idType;
  }
}

TEST(Description, MbrPartitionTypesGetThePlatformContentNames) {
  struct Case {
    const char* type;
    const char* content;
  };
  // Matching is on the number, not the text: "0x7" gives the same name as "0x07". Both 0x0b and
  // 0x0c map to DOS_FAT_32. A type with no name, such as 0x1b, comes back as its hex text with
  // upper-case digits ("0x1B").
  const Case cases[] = {{"0x07", "Windows_NTFS"}, {"0x0c", "DOS_FAT_32"}, {"0x0b", "DOS_FAT_32"},
                        {"0x0e", "DOS_FAT_16"},   {"0x83", "Linux"},      {"0xef", "EFI"},
                        {"0x1b", "0x1B"},         {"0x7", "Windows_NTFS"}};
  auto whole = ScriptedBackend::wholeDisk("sdb");
  // A "dos" partition table makes the whole disk's content FDisk_partition_scheme, where the loop
  // disk in the first test had GUID_partition_scheme.
  whole.partitionTableType = "dos";
  EXPECT_EQ(at(makeDescription(whole), kDADiskDescriptionMediaContentKey),
            plist::Value("FDisk_partition_scheme"));
  for (const auto& c : cases) {
    auto part = ScriptedBackend::volume("sdb1", whole, 1, "ntfs", "");
    part.partitionType = c.type;
    EXPECT_EQ(at(makeDescription(part), kDADiskDescriptionMediaContentKey), plist::Value(c.content))
        << c.type;
  }
}

TEST(Description, UsbDriveIsExternalWithVendorModelAndGuid) {
  auto whole = ScriptedBackend::wholeDisk("sdc");
  // Vendor and model carry surrounding blanks to show they are trimmed. The media name is then
  // built as "<vendor> <model> Media", giving "Acme Stick Media".
  whole.drive->vendor = "  Acme ";
  whole.drive->model = "Stick  ";
  // The WWN's hex digits become the 8-byte GUID in the order they are written:
  // "0x5000c500a1b2c3d4" gives 50 00 c5 00 a1 b2 c3 d4.
  whole.drive->wwn = "0x5000c500a1b2c3d4";
  auto d = makeDescription(whole);
  EXPECT_EQ(at(d, kDADiskDescriptionDeviceVendorKey), plist::Value("Acme"));
  EXPECT_EQ(at(d, kDADiskDescriptionDeviceModelKey), plist::Value("Stick"));
  EXPECT_EQ(at(d, kDADiskDescriptionMediaNameKey), plist::Value("Acme Stick Media"));
  EXPECT_EQ(at(d, kDADiskDescriptionDeviceProtocolKey), plist::Value("USB"));
  EXPECT_EQ(at(d, kDADiskDescriptionDeviceInternalKey), plist::Value(false));
  EXPECT_EQ(at(d, kDADiskDescriptionBusNameKey), plist::Value("usb"));
  // The device unit comes from the name: "sdc" is the third letter, so it becomes 2 (a=0).
  EXPECT_EQ(at(d, kDADiskDescriptionDeviceUnitKey), plist::Value(2));
  const plist::Data* guid = at(d, kDADiskDescriptionDeviceGUIDKey).data();
  ASSERT_NE(guid, nullptr);
  EXPECT_EQ(*guid, (plist::Data{0x50, 0x00, 0xc5, 0x00, 0xa1, 0xb2, 0xc3, 0xd4}));

  // With no connection bus, neither removable flag set, and an ATA host in the sysfs path, the
  // same disk is reported as internal with protocol SATA.
  whole.drive->connectionBus = "";
  whole.drive->removable = false;
  whole.drive->mediaRemovable = false;
  whole.deviceSysfsPath = "/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
  auto internal = makeDescription(whole);
  EXPECT_EQ(at(internal, kDADiskDescriptionDeviceInternalKey), plist::Value(true));
  EXPECT_EQ(at(internal, kDADiskDescriptionDeviceProtocolKey), plist::Value("SATA"));
}

TEST(Description, WholeDiskUnits) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> unit;
  };
  // Each name gives its unit: "sdaa" continues after "sdz" (25) to 26, "nvme1n1" takes the
  // controller number 1, "vdb" counts letters like "sd", and "zram" has no unit, so it gives
  // nullopt.
  const Case cases[] = {{"loop12", 12}, {"nvme1n1", 1}, {"sda", 0}, {"sdc", 2},
                        {"sdaa", 26},   {"mmcblk0", 0}, {"vdb", 1}, {"zram", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(wholeDiskUnit(c.name), c.unit) << c.name;
}

TEST(Description, SerialNumbersBecomeStableUuids) {
  // Hex serials map to the same UUID whatever their letter case, yet a one-character difference
  // gives a different UUID. A non-hex serial with a dash also stays distinct.
  EXPECT_EQ(uuidFromSerial("66BDA037577E2CCF"), uuidFromSerial("66bda037577e2ccf"));
  EXPECT_NE(uuidFromSerial("66BDA037577E2CCF"), uuidFromSerial("66BDA037577E2CCE"));
  EXPECT_NE(uuidFromSerial("1234-ABCD"), uuidFromSerial("1234-ABCE"));

  auto whole = ScriptedBackend::wholeDisk("sdb");
  auto part = ScriptedBackend::volume("sdb1", whole, 1, "vfat", "");
  // The volume UUID is read from idUuid's text and written back in upper case.
  part.idUuid = "0e2f4a1c-8d3b-4f6e-9a7c-5b1d2e3f4a5b";
  auto d = makeDescription(part);
  const plist::Uuid* uuid = at(d, kDADiskDescriptionVolumeUUIDKey).uuid();
  ASSERT_NE(uuid, nullptr);
  EXPECT_EQ(uuid->string(), "0E2F4A1C-8D3B-4F6E-9A7C-5B1D2E3F4A5B");
}

}  // namespace
}  // namespace platform::diskarb
