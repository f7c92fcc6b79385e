/*
 * Unit tests for the plist and text builders of the hdiutil tool, fed with hand-made ImageFacts
 * instead of probed images. imageInfoPlist is checked for format, property flags, sizes and
 * partition entries across GPT, MBR, unpartitioned and ISO facts, and encryptionPlist for its
 * encrypted flag. systemEntities turns facts, kernel device names and a mount lookup into one
 * entity per device. attachPlist and attachText render those entities. The helper at lets each
 * check reach a nested key in one call.
 */
#include "tools/hdiutil/InfoPlist.hpp"

#include <gtest/gtest.h>

#include "tools/hdiutil/AttachPlist.hpp"

namespace tools::hdiutil {
namespace {

using platform::plist::Value;

// Partition type code given to both GPT partitions; the info plist is expected to repeat it as
// partition-hint-UUID.
constexpr const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// A GPT image of 64 MiB with an NTFS and an exFAT partition, as probing reports it.
ImageFacts twoPartitionGpt() {
  // 64 MiB at 512 bytes a sector is the 131072 sectors checked below. The second partition has an
  // empty name so its entry can be shown to lack partition-name.
  ImageFacts facts;
  facts.sizeBytes = 64ULL << 20;
  facts.writable = true;
  facts.scheme = "gpt";
  facts.partitions = {
      {1, 2048, 40960, "Microsoft basic data", kBasicData, "first",
       "11111111-2222-3333-4444-555555555555", false, FileSystemFacts{"ntfs", "Data", "ABC"}},
      {2, 43008, 30720, "Microsoft basic data", kBasicData, "",
       "66666666-7777-8888-9999-AAAAAAAAAAAA", false, FileSystemFacts{"exfat", "Stick", "1234"}},
  };
  return facts;
}

// Follows keys through nested dictionaries and throws std::runtime_error naming the first missing
// key, which gtest reports as a test failure instead of a null dereference.
const Value& at(const Value& value, std::initializer_list<const char*> keys) {
  const Value* current = &value;
  for (const char* key : keys) {
    current = current->find(key);
    if (!current) throw std::runtime_error(std::string("missing key ") + key);
  }
  return *current;
}

// writable true gives "raw read/write" and an appendable layout; scheme "gpt" is reported as
// "GUID".
TEST(ImageInfoPlist, DescribesARawPartitionedImage) {
  const Value info = imageInfoPlist(twoPartitionGpt());
  EXPECT_EQ(at(info, {"Format"}), Value("RAW*"));
  EXPECT_EQ(at(info, {"Format Description"}), Value("raw read/write"));
  EXPECT_EQ(at(info, {"Class Name"}), Value("CRawDiskImage"));
  EXPECT_EQ(at(info, {"Checksum Type"}), Value("none"));
  EXPECT_EQ(at(info, {"Properties", "Encrypted"}).boolean(), false);
  EXPECT_EQ(at(info, {"Properties", "Partitioned"}).boolean(), true);
  EXPECT_EQ(at(info, {"Properties", "Compressed"}).boolean(), false);
  EXPECT_EQ(at(info, {"Properties", "Checksummed"}).boolean(), false);
  EXPECT_EQ(at(info, {"Properties", "Kernel Compatible"}).boolean(), true);
  EXPECT_EQ(at(info, {"Properties", "Software License Agreement"}).boolean(), false);
  EXPECT_EQ(at(info, {"Size Information", "Total Bytes"}).integer(), 64LL << 20);
  // (64 << 20) / 512 = 131072.
  EXPECT_EQ(at(info, {"Size Information", "Sector Count"}).integer(), 131072);
  EXPECT_EQ(at(info, {"partitions", "partition-scheme"}), Value("GUID"));
  EXPECT_EQ(at(info, {"partitions", "block-size"}).integer(), 512);
  EXPECT_EQ(at(info, {"partitions", "appendable"}).boolean(), true);
  EXPECT_EQ(at(info, {"partitions", "burnable"}).boolean(), false);

  const auto* list = at(info, {"partitions", "partitions"}).array();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  const Value& first = (*list)[0];
  EXPECT_EQ(at(first, {"partition-number"}).integer(), 1);
  EXPECT_EQ(at(first, {"partition-start"}).integer(), 2048);
  EXPECT_EQ(at(first, {"partition-length"}).integer(), 40960);
  EXPECT_EQ(at(first, {"partition-hint"}), Value("Microsoft basic data"));
  EXPECT_EQ(at(first, {"partition-hint-UUID"}), Value(kBasicData));
  EXPECT_EQ(at(first, {"partition-UUID"}), Value("11111111-2222-3333-4444-555555555555"));
  EXPECT_EQ(at(first, {"partition-name"}), Value("first"));
  EXPECT_EQ(at(first, {"partition-synthesized"}).boolean(), false);
  // The file system type maps to the key "NTFS" and the volume label is its value.
  EXPECT_EQ(at(first, {"partition-filesystems", "NTFS"}), Value("Data"));
  const Value& second = (*list)[1];
  EXPECT_EQ(at(second, {"partition-number"}).integer(), 2);
  // An empty GPT name is left out, not written as an empty string.
  EXPECT_EQ(second.find("partition-name"), nullptr);  // GPT entry without a name
  EXPECT_EQ(at(second, {"partition-filesystems", "ExFAT"}), Value("Stick"));
}

TEST(ImageInfoPlist, MbrEntriesCarryNoGuids) {
  // The same partitions recast as "dos" entries: a hex type code and a short identifier in place
  // of GUIDs, and no names.
  ImageFacts facts = twoPartitionGpt();
  facts.scheme = "dos";
  for (auto& p : facts.partitions) {
    p.typeName = "HPFS/NTFS/exFAT";
    p.typeCode = "0x07";
    p.uuid = "1a2b3c4d-01";
    p.name.clear();
  }
  const Value info = imageInfoPlist(facts);
  EXPECT_EQ(at(info, {"partitions", "partition-scheme"}), Value("MBR"));
  const Value& first = (*at(info, {"partitions", "partitions"}).array())[0];
  EXPECT_EQ(at(first, {"partition-hint"}), Value("HPFS/NTFS/exFAT"));
  // A type code of "0x07" is no GUID, so no hint UUID is written.
  EXPECT_EQ(first.find("partition-hint-UUID"), nullptr);
  EXPECT_EQ(first.find("partition-UUID"), nullptr);  // "1a2b3c4d-01" is no UUID
}

TEST(ImageInfoPlist, UnpartitionedVolumeHasNoPartitionList) {
  // Facts with only a whole-volume file system and no partitions or scheme.
  ImageFacts facts;
  facts.sizeBytes = 1 << 20;
  facts.writable = false;
  facts.wholeFileSystem = FileSystemFacts{"ntfs", "Bare", ""};
  const Value info = imageInfoPlist(facts);
  EXPECT_EQ(at(info, {"Properties", "Partitioned"}).boolean(), false);
  EXPECT_EQ(at(info, {"Format Description"}), Value("raw read-only"));
  EXPECT_EQ(at(info, {"partitions", "partition-scheme"}), Value("none"));
  EXPECT_EQ(at(info, {"partitions", "appendable"}).boolean(), false);
  // The partitions dictionary is still there, but without a partitions array.
  EXPECT_EQ(at(info, {"partitions"}).find("partitions"), nullptr);
}

TEST(ImageInfoPlist, EncryptionAndIsoFacts) {
  ImageFacts luks;
  luks.sizeBytes = 1 << 20;
  luks.encrypted = true;
  EXPECT_EQ(at(imageInfoPlist(luks), {"Properties", "Encrypted"}).boolean(), true);
  EXPECT_EQ(at(encryptionPlist(luks), {"encrypted"}).boolean(), true);
  // Default-built facts count as not encrypted.
  EXPECT_EQ(at(encryptionPlist(ImageFacts{}), {"encrypted"}).boolean(), false);

  // A writable ISO is still reported burnable and not appendable, with its 2048-byte blocks as
  // block-size.
  ImageFacts iso;
  iso.kind = ImageKind::Iso;
  iso.blockSize = 2048;
  iso.writable = true;
  const Value info = imageInfoPlist(iso);
  EXPECT_EQ(at(info, {"Format"}), Value("UDTO"));
  EXPECT_EQ(at(info, {"partitions", "burnable"}).boolean(), true);
  EXPECT_EQ(at(info, {"partitions", "appendable"}).boolean(), false);
  EXPECT_EQ(at(info, {"partitions", "block-size"}).integer(), 2048);
}

TEST(AttachPlist, OneEntityPerDeviceWithHintsAndMountPoints) {
  const ImageFacts facts = twoPartitionGpt();
  // Only the second partition's device counts as mounted.
  auto mounted = [](const std::string& dev) {
    return dev == "/dev/loop7p2" ? std::string("/media/root/Stick") : std::string();
  };
  // The kernel's partition names come unordered from sysfs walks elsewhere;
  // a name of another device is ignored.
  const auto entities = systemEntities(facts, "loop7", {"loop7p1", "loop7p2", "loop70p1"}, mounted);
  // The whole device comes first, then its partitions; "loop70p1" is dropped because it merely
  // shares the "loop7" prefix.
  ASSERT_EQ(entities.size(), 3u);
  EXPECT_EQ(entities[0].devEntry, "/dev/loop7");
  EXPECT_EQ(entities[0].contentHint, "GUID_partition_scheme");
  EXPECT_EQ(entities[1].devEntry, "/dev/loop7p1");
  EXPECT_EQ(entities[1].contentHint, "Microsoft basic data");
  // volumeKind comes from the partition's file system type, while contentHint comes from its
  // typeName.
  EXPECT_EQ(entities[1].volumeKind, "ntfs");
  EXPECT_EQ(entities[1].mountPoint, "");
  EXPECT_EQ(entities[2].volumeKind, "exfat");
  EXPECT_EQ(entities[2].mountPoint, "/media/root/Stick");

  const Value plist = attachPlist(entities);
  const auto* list = at(plist, {"system-entities"}).array();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(at((*list)[0], {"dev-entry"}), Value("/dev/loop7"));
  // The whole device is not potentially mountable; a partition holding a file system is.
  EXPECT_EQ(at((*list)[0], {"potentially-mountable"}).boolean(), false);
  // An empty mount point is left out of the entry.
  EXPECT_EQ((*list)[1].find("mount-point"), nullptr);
  EXPECT_EQ(at((*list)[1], {"potentially-mountable"}).boolean(), true);
  EXPECT_EQ(at((*list)[2], {"mount-point"}), Value("/media/root/Stick"));
  EXPECT_EQ(at((*list)[2], {"content-hint"}), Value("Microsoft basic data"));

  // One line per entity with device, content hint and mount point separated by tabs, so an
  // unmounted device's line ends in a tab.
  EXPECT_EQ(attachText(entities),
            "/dev/loop7\tGUID_partition_scheme\t\n/dev/loop7p1\tMicrosoft basic data\t\n"
            "/dev/loop7p2\tMicrosoft basic data\t/media/root/Stick\n");
}

// Without partitions, the single whole-device entity takes the file system type as its content
// hint.
TEST(AttachPlist, BareFileSystemIsHintedByItsType) {
  ImageFacts facts;
  facts.wholeFileSystem = FileSystemFacts{"exfat", "X", ""};
  const auto entities =
      systemEntities(facts, "loop3", {}, [](const std::string&) { return std::string(); });
  ASSERT_EQ(entities.size(), 1u);
  EXPECT_EQ(entities[0].contentHint, "exfat");
  EXPECT_EQ(entities[0].volumeKind, "exfat");
}

}  // namespace
}  // namespace tools::hdiutil
