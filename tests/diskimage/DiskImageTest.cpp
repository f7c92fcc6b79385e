// The disk-image model: construction through hdiutil, the getters over the
// information dictionary, the partition list, the lazy encryption flag, the
// resources, equality and the icon.
#include <gtest/gtest.h>

#include <functional>

#include "app/images/DiskImage.hpp"
#include "tests/diskimage/DiskImageFixture.hpp"

using namespace app::images;

namespace plist = platform::plist;
using diskimage_test::DiskImageFixture;
using plist::Array;
using plist::Dictionary;
using plist::Value;

namespace {

// A complete information dictionary covering every key path the getters walk. Its numbers use
// several plist types (1, 1.0, true, false, 0, 0.5), so the flag and number rules are exercised
// together.
Dictionary fullInfo() {
  return Dictionary{
      {"Checksum Type", "CRC32"},
      {"Checksum Value", "$12345678"},
      {"Class Name", "CRawDiskImage"},
      {"Format", "RAW*"},
      {"Format Description", "raw read/write"},
      {"Segments", Array{"a.img", "b.img"}},
      {"udif-ordered-chunks", true},
      {"partitions", Dictionary{{"appendable", 1},
                                {"block-size", 512},
                                {"burnable", false},
                                {"partition-scheme", "GUID"},
                                {"partitions", Array{}}}},
      {"Properties", Dictionary{{"Checksummed", 1.0},
                                {"Compressed", false},
                                {"Encrypted", false},
                                {"Kernel Compatible", true},
                                {"Partitioned", true},
                                {"Software License Agreement", 0}}},
      {"Size Information", Dictionary{{"CUDIFEncoding-bytes-in-use", 10},
                                      {"CUDIFEncoding-bytes-total", 20},
                                      {"CUDIFEncoding-bytes-wasted", 30},
                                      {"Compressed Bytes", 40},
                                      {"Compressed Ratio", 0.5},
                                      {"Sector Count", 65536},
                                      {"Total Bytes", 33554432},
                                      {"Total Empty Bytes", 50},
                                      {"Total Non-Empty Bytes", 60}}},
  };
}

// Builds an image without asking the tool, then stores the given dictionary. All getters then read
// from memory.
DiskImagePtr imageWithInfo(Dictionary info) {
  auto image = DiskImage::createUnloaded(std::nullopt);
  image->setInfoDictionary(std::move(info));
  return image;
}

using NumberGetter = std::function<std::optional<DiskImage::Number>(const DiskImage&)>;
using TextGetter = std::function<std::optional<std::string>(const DiskImage&)>;
using FlagGetter = std::function<bool(const DiskImage&)>;

}  // namespace

// Relies on the fixture's scripted tool, its recorded calls and its captured log lines.
class DiskImageModel : public DiskImageFixture {};

TEST_F(DiskImageModel, GettersWalkTheirKeyPaths) {
  auto image = imageWithInfo(fullInfo());
  EXPECT_EQ(image->checksumType(), "CRC32");
  EXPECT_EQ(image->checksumValue(), "$12345678");
  EXPECT_EQ(image->className(), "CRawDiskImage");
  EXPECT_EQ(image->format(), "RAW*");
  EXPECT_EQ(image->formatDescription(), "raw read/write");
  EXPECT_EQ(image->segments(), (std::vector<std::string>{"a.img", "b.img"}));
  EXPECT_EQ(image->partitionScheme(), "GUID");
  // Member functions are wrapped as std::function so one loop can check every number getter. The
  // expected Values keep their own types, such as 0.5 as a real number.
  const std::vector<std::pair<NumberGetter, Value>> numbers{
      {&DiskImage::blockSize, 512},      {&DiskImage::bytesInUse, 10},
      {&DiskImage::bytesTotal, 20},      {&DiskImage::bytesWasted, 30},
      {&DiskImage::compressedBytes, 40}, {&DiskImage::compressedRatio, 0.5},
      {&DiskImage::sectorCount, 65536},  {&DiskImage::totalBytes, 33554432},
      {&DiskImage::totalEmptyBytes, 50}, {&DiskImage::totalNonEmptyBytes, 60},
  };
  for (const auto& [getter, expected] : numbers) {
    const auto value = getter(*image);
    // Prints the expected value so a missing number can be traced to its getter.
    ASSERT_TRUE(value) << expected.description();
    EXPECT_EQ(*value, expected);
  }
  // Flags: true only for a number equal to 1 (1, 1.0 and true).
  EXPECT_TRUE(image->hasOrderedChunks());
  EXPECT_TRUE(image->isAppendable());
  // `burnable` is false, and false is not a number equal to 1.
  EXPECT_FALSE(image->isBurnable());
  // `Checksummed` is the real number 1.0, which counts as 1.
  EXPECT_TRUE(image->isChecksummed());
  EXPECT_FALSE(image->isCompressed());
  EXPECT_TRUE(image->isKernelCompatible());
  EXPECT_TRUE(image->isPartitioned());
  // `Software License Agreement` is 0, so the flag is false.
  EXPECT_FALSE(image->hasSoftwareLicenseAgreement());
  EXPECT_FALSE(image->isEncrypted());
  // With the dictionary stored and Properties holding `Encrypted`, not one getter, isEncrypted
  // included, runs the tool.
  EXPECT_TRUE(tool.calls().empty());
}

TEST_F(DiskImageModel, MistypedValuesGiveAbsentOrFalse) {
  Dictionary info{
      {"Format", 7},
      {"Segments", Array{"a.img", 3}},
      {"partitions", "not a dictionary"},
      {"Properties",
       Dictionary{{"Partitioned", "1"}, {"Compressed", 2}, {"Checksummed", Array{1}}}},
      {"Size Information", Dictionary{{"Total Bytes", "33554432"}, {"Sector Count", true}}},
  };
  auto image = imageWithInfo(info);
  // A number where text is expected makes the getter absent.
  EXPECT_FALSE(image->format());
  // A single non-text element makes the whole segment list absent.
  EXPECT_FALSE(image->segments());
  EXPECT_FALSE(image->blockSize());
  // `partitions` is text rather than a dictionary, so every getter below it is absent.
  EXPECT_FALSE(image->partitionScheme());
  EXPECT_FALSE(image->partitions());
  EXPECT_FALSE(image->isAppendable());
  EXPECT_FALSE(image->isPartitioned());  // the text "1" is no number
  EXPECT_FALSE(image->isCompressed());   // 2 is not 1
  // `Checksummed` holds an array, which is no number.
  EXPECT_FALSE(image->isChecksummed());
  // Digits written as text are no number.
  EXPECT_FALSE(image->totalBytes());
  EXPECT_EQ(image->sectorCount(), Value(true));  // a Boolean is a number here
  EXPECT_FALSE(image->checksumType());           // missing key
}

TEST_F(DiskImageModel, ImageWithoutUrlIsEmptyAndStartsNoProcess) {
  // Without a URL there is nothing to ask the tool about, so every getter stays empty or false.
  auto image = DiskImage::create(std::nullopt);
  EXPECT_FALSE(image->url());
  EXPECT_FALSE(image->infoDictionary());
  EXPECT_FALSE(image->resourcesDictionary());
  EXPECT_FALSE(image->ioDeviceDictionary());
  EXPECT_FALSE(image->loadInfoDictionary());
  EXPECT_FALSE(image->format());
  EXPECT_FALSE(image->partitions());
  EXPECT_FALSE(image->totalBytes());
  EXPECT_FALSE(image->isPartitioned());
  EXPECT_FALSE(image->isEncrypted());
  EXPECT_FALSE(image->isInUse());
  EXPECT_EQ(image->wholeDisk(), nullptr);
  EXPECT_FALSE(image->icon());
  EXPECT_EQ(image->resourcesDescription(), "");
  // No log lines were captured and no tool call was recorded.
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(tool.calls().empty());
}

TEST_F(DiskImageModel, ConstructionKeepsInfoAndResourcesFromHdiutil) {
  const auto url = imageFile();
  tool.answer("isencrypted", xml(Dictionary{{"encrypted", false}}));
  tool.answer("imageinfo", xml(fullInfo()));
  tool.answer("udifderez", xml(Dictionary{{"resources", Dictionary{}}}));
  auto image = DiskImage::create(url);
  EXPECT_EQ(image->url(), url);
  ASSERT_TRUE(image->infoDictionary());
  // The stored information dictionary equals what the scripted imageinfo call answered.
  EXPECT_EQ(Value(*image->infoDictionary()), Value(fullInfo()));
  ASSERT_TRUE(image->resourcesDictionary());
  EXPECT_EQ(Value(*image->resourcesDictionary()), Value(Dictionary{{"resources", Dictionary{}}}));
  EXPECT_FALSE(image->ioDeviceDictionary());
  // Counting calls before and after shows that a getter on a loaded image starts no new process.
  const std::size_t calls = tool.calls().size();
  EXPECT_EQ(image->format(), "RAW*");  // read from the stored dictionary
  EXPECT_EQ(tool.calls().size(), calls);

  // The description returns empty text, yet it logs exactly one line carrying the resources
  // dictionary's description.
  EXPECT_EQ(image->resourcesDescription(), "");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "resourcesDict: " + Value(*image->resourcesDictionary()).description());
}

TEST_F(DiskImageModel, WithoutStoredInfoEveryReadAsksAgain) {
  const auto url = imageFile();
  tool.answer("isencrypted", xml(Dictionary{{"encrypted", false}}));
  // The first imageinfo answer is a failure with exit status 1, so construction stores no
  // information dictionary.
  tool.answer("imageinfo", "", "hdiutil: imageinfo failed - busy\n", 1);
  auto image = DiskImage::create(url);
  EXPECT_FALSE(image->infoDictionary());
  // With nothing stored, each getter runs imageinfo again and sees whatever the tool answers at
  // that moment.
  tool.answer("imageinfo", xml(Dictionary{{"Format", "UDTO"}}));
  EXPECT_EQ(image->format(), "UDTO");
  EXPECT_FALSE(image->infoDictionary());  // not stored
  tool.answer("imageinfo", xml(Dictionary{{"Format", "RAW*"}}));
  EXPECT_EQ(image->format(), "RAW*");
}

TEST_F(DiskImageModel, EncryptionFlagIsComputedOnceAndCanBeSet) {
  const auto url = imageFile();
  struct Case {
    const char* name;
    std::optional<Dictionary> info;
    std::string encryptionAnswer;
    bool expected;
    bool asksTool;
  };
  // Rules: if Properties is a dictionary, its `Encrypted` decides and the tool is not asked. A
  // missing key counts as false even when the tool would say true. Otherwise the tool is asked
  // once, and only a Boolean `encrypted` answer counts. An answer of 1, or a failed call, gives
  // false.
  const std::vector<Case> cases{
      {"Properties say encrypted", Dictionary{{"Properties", Dictionary{{"Encrypted", 1}}}},
       xml(Dictionary{{"encrypted", false}}), true, false},
      {"Properties without Encrypted", Dictionary{{"Properties", Dictionary{}}},
       xml(Dictionary{{"encrypted", true}}), false, false},
      {"no Properties: the tool says yes", Dictionary{{"Format", "RAW*"}},
       xml(Dictionary{{"encrypted", true}}), true, true},
      {"Properties not a dictionary", Dictionary{{"Properties", "x"}},
       xml(Dictionary{{"encrypted", true}}), true, true},
      {"no Properties: the answer is no Boolean", Dictionary{}, xml(Dictionary{{"encrypted", 1}}),
       false, true},
      {"no Properties: the tool fails", Dictionary{}, "", false, true},
  };
  for (const Case& c : cases) {
    // The answer is set before the image exists, since the image may ask for it the first time
    // isEncrypted is called.
    tool.answer("isencrypted", c.encryptionAnswer);
    auto image = DiskImage::createUnloaded(url);
    // Takes an optional dictionary, and the test passes the case's value as it stands.
    image->setInfoDictionary(c.info);
    const std::size_t before = tool.calls().size();
    EXPECT_EQ(image->isEncrypted(), c.expected) << c.name;
    EXPECT_EQ(tool.calls().size() - before, c.asksTool ? 1u : 0u) << c.name;
    // Kept: a changed answer does not change it.
    tool.answer("isencrypted", xml(Dictionary{{"encrypted", !c.expected}}));
    image->setInfoDictionary(Dictionary{{"Properties", Dictionary{{"Encrypted", !c.expected}}}});
    EXPECT_EQ(image->isEncrypted(), c.expected) << c.name;
    // An explicit set overrides the kept value.
    image->setIsEncrypted(!c.expected);
    EXPECT_EQ(image->isEncrypted(), !c.expected) << c.name;
  }
}

TEST_F(DiskImageModel, PartitionsKeepNumberedEntriesInOrder) {
  // Entries without `partition-number` are dropped and the rest keep their order. Three entries
  // therefore become two: EFI, then Data.
  Dictionary first{{"partition-number", 1}, {"partition-name", "EFI"}};
  Dictionary unnumbered{{"partition-name", "Free"}, {"partition-start", 2048}};
  Dictionary third{{"partition-number", 3}, {"partition-name", "Data"}};
  auto image = imageWithInfo(
      Dictionary{{"partitions", Dictionary{{"partitions", Array{first, unnumbered, third}}}}});
  const auto partitions = image->partitions();
  ASSERT_TRUE(partitions);
  ASSERT_EQ(partitions->size(), 2u);
  EXPECT_EQ((*partitions)[0].name, "EFI");
  EXPECT_EQ((*partitions)[1].name, "Data");

  // An empty array gives a present but empty list, which is not the same as absent.
  auto empty = imageWithInfo(Dictionary{{"partitions", Dictionary{{"partitions", Array{}}}}});
  ASSERT_TRUE(empty->partitions());
  EXPECT_TRUE(empty->partitions()->empty());

  // One non-dictionary element, a single dictionary in place of an array, or a plain number each
  // make the whole list absent.
  for (const Value& list : {Value(Array{first, "not an entry"}), Value(first), Value(3)}) {
    auto mistyped = imageWithInfo(Dictionary{{"partitions", Dictionary{{"partitions", list}}}});
    EXPECT_FALSE(mistyped->partitions()) << list.description();
  }
  // A missing inner `partitions` key also gives an absent list.
  EXPECT_FALSE(imageWithInfo(Dictionary{{"partitions", Dictionary{}}})->partitions());
}

TEST_F(DiskImageModel, PartitionFieldsFollowTheirTypes) {
  const auto uuid = plist::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Every key a partition reads appears here, each with the type it expects.
  Dictionary entry{
      {"partition-data", plist::Data{1, 2, 3}},
      {"partition-filesystems", Dictionary{{"NTFS", "Backup"}}},
      {"partition-hint", "Microsoft Basic Data"},
      {"partition-hint-UUID", "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7"},
      {"partition-length", 65536},
      {"partition-name", "Backup"},
      {"partition-number", 2},
      {"partition-start", 2048},
      {"partition-synthesized", false},
      {"partition-UUID", uuid->string()},
  };
  // A null parent leaves parentDiskImage expired.
  DiskImagePartition partition(entry, nullptr);
  EXPECT_EQ(partition.data, (plist::Data{1, 2, 3}));
  EXPECT_EQ(Value(*partition.fileSystems), Value(Dictionary{{"NTFS", "Backup"}}));
  EXPECT_EQ(partition.hint, "Microsoft Basic Data");
  // The lowercase UUID text parses to the same value as the uppercase spelling.
  EXPECT_EQ(partition.hintUUID, plist::Uuid::parse("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"));
  EXPECT_EQ(partition.length, Value(65536));
  EXPECT_EQ(partition.name, "Backup");
  EXPECT_EQ(partition.number, Value(2));
  EXPECT_EQ(partition.start, Value(2048));
  EXPECT_FALSE(partition.synthesized);
  EXPECT_EQ(partition.partitionUUID, uuid);
  EXPECT_TRUE(partition.disk.expired());
  EXPECT_TRUE(partition.parentDiskImage.expired());
  // All ten keys of the entry are known, so none is logged.
  EXPECT_EQ(partition.debugKnownPartitionKeys.size(), 10u);
  EXPECT_TRUE(lines().empty());

  // Each key holds a value of the wrong type. The partition UUID lacks its hyphens and is rejected
  // too.
  Dictionary mistyped{
      {"partition-data", "bytes"},
      {"partition-filesystems", Array{}},
      {"partition-hint", 4},
      {"partition-hint-UUID", "not-a-uuid"},
      {"partition-length", "65536"},
      {"partition-name", plist::Data{}},
      {"partition-number", "2"},
      {"partition-start", Dictionary{}},
      {"partition-UUID", "E621E1F8C36C495A93FC0C247A3E6E5F"},
  };
  DiskImagePartition bad(mistyped, nullptr);
  EXPECT_FALSE(bad.data);
  EXPECT_FALSE(bad.fileSystems);
  EXPECT_FALSE(bad.hint);
  EXPECT_FALSE(bad.hintUUID);
  EXPECT_FALSE(bad.length);
  EXPECT_FALSE(bad.name);
  EXPECT_FALSE(bad.number);
  EXPECT_FALSE(bad.start);
  EXPECT_FALSE(bad.partitionUUID);
}

TEST_F(DiskImageModel, SynthesizedOnlyForANumberEqualToOne) {
  // Same rule as the image flags: true, 1 and 1.0 count; false, 0, the text "1", 2 and a missing
  // key do not.
  const std::vector<std::pair<std::optional<Value>, bool>> cases{
      {Value(true), true}, {Value(1), true},    {Value(1.0), true}, {Value(false), false},
      {Value(0), false},   {Value("1"), false}, {Value(2), false},  {std::nullopt, false},
  };
  for (const auto& [value, expected] : cases) {
    Dictionary entry{{"partition-number", 1}};
    if (value) entry["partition-synthesized"] = *value;
    EXPECT_EQ(DiskImagePartition(entry, nullptr).synthesized, expected)
        << (value ? value->description() : "missing");
  }
}

TEST_F(DiskImageModel, UnknownPartitionKeysAreListedAndTheRestIsRead) {
  // The unknown key is listed in one log line, and the known keys are still read.
  DiskImagePartition partition(
      Dictionary{{"partition-number", 1}, {"partition-name", "A"}, {"partition-color", "red"}},
      nullptr);
  EXPECT_EQ(partition.number, Value(1));
  EXPECT_EQ(partition.name, "A");
  EXPECT_EQ(lines(), (std::vector<std::string>{R"(UNKOWN PARTITION KEYS: ["partition-color"])"}));
}

TEST_F(DiskImageModel, ResourcesAreNotAskedForWhileTheImageIsInUse) {
  const auto url = imageFile();
  // With the image attached through the fixture, it counts as in use at construction. The
  // udifderez answer set below must then never be requested.
  attach("loop4", 4, url, {1}, {1});
  tool.answer("isencrypted", xml(Dictionary{{"encrypted", false}}));
  tool.answer(
      "imageinfo",
      xml(Dictionary{
          {"partitions", Dictionary{{"partitions", Array{Dictionary{{"partition-number", 1}}}}}}}));
  tool.answer("udifderez", xml(Dictionary{}));
  auto image = DiskImage::create(url);
  EXPECT_TRUE(image->isInUse());
  EXPECT_FALSE(image->resourcesDictionary());
  // The first element of each recorded call is the tool verb.
  for (const auto& call : tool.calls()) EXPECT_NE(call[0], "udifderez");
  EXPECT_EQ(image->resourcesDescription(), "");
  EXPECT_TRUE(lines().empty());
}

TEST_F(DiskImageModel, EqualityAndHashFollowTheUrl) {
  const auto a = plist::Url::fileUrl("/images/a.img");
  const auto b = plist::Url::fileUrl("/images/b.img");
  // Equality and hash use only the URL. a2's stored dictionary does not matter, and two URL-less
  // images are equal to each other.
  auto a1 = DiskImage::createUnloaded(a);
  auto a2 = DiskImage::createUnloaded(a);
  a2->setInfoDictionary(Dictionary{{"Format", "RAW*"}});
  auto other = DiskImage::createUnloaded(b);
  auto none1 = DiskImage::createUnloaded(std::nullopt);
  auto none2 = DiskImage::createUnloaded(std::nullopt);
  EXPECT_TRUE(*a1 == *a2);
  EXPECT_EQ(a1->hashValue(), a2->hashValue());
  EXPECT_FALSE(*a1 == *other);
  EXPECT_TRUE(*none1 == *none2);
  EXPECT_EQ(none1->hashValue(), none2->hashValue());
  EXPECT_FALSE(*none1 == *a1);
  // Five inserts leave three distinct images: a, b and the URL-less one.
  DiskImageSet set{a1, a2, other, none1, none2};
  EXPECT_EQ(set.size(), 3u);
}

TEST_F(DiskImageModel, IconNamesTheFileType) {
  // The icon follows the file extension without regard to case. A path with no extension, or with
  // a dot only in a directory name, gets the generic octet-stream icon.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/i/disk.img", "application-x-raw-disk-image"},  {"/i/DISK.ISO", "application-x-cd-image"},
      {"/i/disk.dmg", "application-x-apple-diskimage"}, {"/i/disk", "application-octet-stream"},
      {"/i.d/disk", "application-octet-stream"},
  };
  for (const auto& [path, icon] : cases) {
    EXPECT_EQ(DiskImage::createUnloaded(plist::Url::fileUrl(path))->icon(), icon) << path;
  }
}
