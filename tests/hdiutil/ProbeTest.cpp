/*
 * Checks probeImage against files written into a TempDir: two-partition images under each
 * partition scheme, a bare NTFS volume, a LUKS header, UDIF magic and files that are no image.
 * Each test writes its file before probing it, so a failed fixture stops the test before
 * probeImage runs. Expected offsets and lengths come from the fixture's constants, so changing the
 * fixture layout changes these checks with it.
 */
#include "tools/hdiutil/Probe.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ImageFixture.hpp"
#include "TempDir.hpp"
#include "platform/plist/Value.hpp"

namespace tools::hdiutil {
namespace {

using hdiutil_test::kFirstLength;
using hdiutil_test::kFirstStart;
using hdiutil_test::kSecondLength;
using hdiutil_test::kSecondStart;

// One instantiation: the scheme handed to the fixture, which probeImage must report back, and the
// type name expected for the first partition.
struct SchemeCase {
  std::string scheme;
  std::string typeName;
};

class ProbeTwoPartitions : public ::testing::TestWithParam<SchemeCase> {};

// The same layout is checked under both schemes; only typeCode, name and uuid differ, so those are
// checked per scheme at the end.
TEST_P(ProbeTwoPartitions, FindsTableTypesSizesAndVolumes) {
  hdiutil_test::TempDir dir;
  const auto image = dir.path() / "two.img";
  auto made = hdiutil_test::makeTwoPartitionImage(image, GetParam().scheme);
  ASSERT_TRUE(made.ok()) << made.error().message;

  auto facts = probeImage(image);
  ASSERT_TRUE(facts.ok()) << facts.error().message;
  EXPECT_EQ(facts->kind, ImageKind::Raw);
  EXPECT_EQ(facts->sizeBytes, hdiutil_test::kImageBytes);
  EXPECT_EQ(facts->scheme, GetParam().scheme);
  EXPECT_FALSE(facts->encrypted);
  // A partitioned image reports its file systems per partition, so no whole-image file system is
  // expected.
  EXPECT_FALSE(facts->wholeFileSystem.has_value());
  ASSERT_EQ(facts->partitions.size(), 2u);

  const PartitionFacts& first = facts->partitions[0];
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(first.start, kFirstStart);
  EXPECT_EQ(first.length, kFirstLength);
  EXPECT_EQ(first.typeName, GetParam().typeName);
  ASSERT_TRUE(first.fileSystem.has_value());
  EXPECT_EQ(first.fileSystem->type, "ntfs");
  EXPECT_EQ(first.fileSystem->label, "NTFSVOL");

  const PartitionFacts& second = facts->partitions[1];
  EXPECT_EQ(second.number, 2);
  EXPECT_EQ(second.start, kSecondStart);
  EXPECT_EQ(second.length, kSecondLength);
  ASSERT_TRUE(second.fileSystem.has_value());
  EXPECT_EQ(second.fileSystem->type, "exfat");
  EXPECT_EQ(second.fileSystem->label, "EXVOL");

  // GPT partitions carry names and UUIDs; under dos the type code is the one-byte MBR type written
  // in hex.
  if (GetParam().scheme == "gpt") {
    EXPECT_EQ(first.typeCode, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(first.name, "first");
    EXPECT_TRUE(platform::plist::Uuid::parse(first.uuid).has_value()) << first.uuid;
    EXPECT_NE(first.uuid, second.uuid);
  } else {
    EXPECT_EQ(first.typeCode, "0x07");
  }
}

// The lambda names each instantiation after its scheme, so the runs appear as gpt and dos.
INSTANTIATE_TEST_SUITE_P(Schemes, ProbeTwoPartitions,
                         ::testing::Values(SchemeCase{"gpt", "Microsoft basic data"},
                                           SchemeCase{"dos", "HPFS/NTFS/exFAT"}),
                         [](const auto& param) { return param.param.scheme; });

TEST(Probe, BareVolumeIsNotMistakenForAPartitionTable) {
  // An NTFS boot sector ends with the MBR signature too.
  hdiutil_test::TempDir dir;
  const auto image = dir.path() / "bare.img";
  ASSERT_TRUE(hdiutil_test::makeBareNtfsImage(image).ok());
  auto facts = probeImage(image);
  ASSERT_TRUE(facts.ok()) << facts.error().message;
  // An empty scheme means no table was accepted, and the volume is reported as wholeFileSystem
  // instead.
  EXPECT_EQ(facts->scheme, "");
  EXPECT_TRUE(facts->partitions.empty());
  ASSERT_TRUE(facts->wholeFileSystem.has_value());
  EXPECT_EQ(facts->wholeFileSystem->type, "ntfs");
  EXPECT_EQ(facts->wholeFileSystem->label, "BARE");
}

TEST(Probe, RecognisesEncryptionAndUdif) {
  hdiutil_test::TempDir dir;
  const auto luks = dir.path() / "secret.img";
  ASSERT_TRUE(hdiutil_test::makeLuksHeaderImage(luks).ok());
  auto luksFacts = probeImage(luks);
  ASSERT_TRUE(luksFacts.ok()) << luksFacts.error().message;
  EXPECT_TRUE(luksFacts->encrypted);
  EXPECT_EQ(luksFacts->kind, ImageKind::Raw);

  const auto udif = dir.path() / "packed.dmg";
  {
    std::ofstream out(udif, std::ios::binary);
    std::string trailer(512, '\0');
    // Only the 512-byte trailer at the end carries the koly magic; the 8192 filler bytes before it
    // show that the kind is found from the trailer.
    trailer.replace(0, 4, "koly");
    out << std::string(8192, 'z') << trailer;
  }
  auto udifFacts = probeImage(udif);
  ASSERT_TRUE(udifFacts.ok());
  EXPECT_EQ(udifFacts->kind, ImageKind::Udif);
  EXPECT_FALSE(udifFacts->encrypted);

  const auto sealed = dir.path() / "sealed.dmg";
  {
    std::ofstream out(sealed, std::ios::binary);
    // The encrcdsa magic at the start marks an encrypted UDIF; 8 + 8184 bytes make 8192, a whole
    // number of sectors.
    out << "encrcdsa" << std::string(8184, '\0');
  }
  auto sealedFacts = probeImage(sealed);
  ASSERT_TRUE(sealedFacts.ok());
  EXPECT_EQ(sealedFacts->kind, ImageKind::Udif);
  EXPECT_TRUE(sealedFacts->encrypted);
}

TEST(Probe, RefusesWhatIsNoImage) {
  hdiutil_test::TempDir dir;
  const auto text = dir.path() / "notes.txt";
  { std::ofstream(text) << "hello\n"; }
  const auto empty = dir.path() / "empty.img";
  { std::ofstream{empty}; }
  struct Case {
    std::filesystem::path path;
    std::string messagePart;
  };
  // Each case fails at a different check: a missing path, a folder, a zero-length file, and six
  // bytes of text, which is no multiple of the sector size.
  const Case cases[] = {
      {dir.path() / "missing.img", "No such file"},
      {dir.path(), "not a disk image file"},
      {empty, "empty"},
      {text, "whole number of sectors"},
  };
  for (const Case& c : cases) {
    auto facts = probeImage(c.path);
    ASSERT_FALSE(facts.ok()) << c.path;
    EXPECT_NE(facts.error().message.find(c.messagePart), std::string::npos)
        << facts.error().message;
  }
}

}  // namespace
}  // namespace tools::hdiutil
