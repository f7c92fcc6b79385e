// The program as callers see it: exit status, one-line errors, property
// lists on standard output. Nothing here needs privileges.
#include <gtest/gtest.h>

#include <fstream>

#include "HdiutilRunner.hpp"
#include "ImageFixture.hpp"
#include "TempDir.hpp"
#include "platform/plist/Value.hpp"

namespace {

using hdiutil_test::runHdiutil;
using platform::plist::Url;
using platform::plist::Value;

// Follows a chain of dictionary keys through find and returns nullptr as soon as one is missing.
// For example, {"partitions", "partitions"} is null for an image without a partition list. An
// empty key list returns the value itself.
const Value* at(const Value& value, std::initializer_list<const char*> keys) {
  const Value* current = &value;
  for (const char* key : keys) {
    if (!current) return nullptr;
    current = current->find(key);
  }
  return current;
}

// Each test gets its own temporary directory; file() names an entry inside it.
class CommandLine : public ::testing::Test {
 protected:
  hdiutil_test::TempDir dir;
  std::string file(const std::string& name) const { return (dir.path() / name).string(); }
};

TEST_F(CommandLine, BadInputFailsWithOneLineOnStandardError) {
  { std::ofstream(file("notes.txt")) << "not an image\n"; }
  { std::ofstream(file("existing.img")) << std::string(512, '\0'); }
  {
    // packed.dmg is 4096 filler bytes followed by a 512-byte trailer beginning with "koly";
    // imageinfo and udifderez must name UDIF when refusing it.
    std::ofstream out(file("packed.dmg"), std::ios::binary);
    std::string trailer(512, '\0');
    trailer.replace(0, 4, "koly");
    out << std::string(4096, 'z') << trailer;
  }
  struct Case {
    std::vector<std::string> arguments;
    std::string messagePart;
  };
  const Case cases[] = {
      {{}, "usage"},
      {{"frobnicate", "x"}, "unknown verb"},
      {{"attach", file("missing.img"), "-plist"}, "No such file"},
      {{"imageinfo", file("missing.img"), "-plist"}, "No such file"},
      {{"isencrypted", Url::fileUrl(file("missing.img")).text, "-plist"}, "No such file"},
      {{"imageinfo", file("notes.txt"), "-plist"}, "not a disk image"},
      {{"attach", file("notes.txt"), "-plist"}, "not a disk image"},
      {{"imageinfo", dir.path().string(), "-plist"}, "not a disk image"},
      {{"imageinfo", file("packed.dmg"), "-plist"}, "UDIF"},
      {{"udifderez", "-xml", file("packed.dmg")}, "UDIF"},
      {{"create", "-size", "ten", file("new.img")}, "bad size"},
      {{"create", "-size", "0", file("new.img")}, "bad size"},
      {{"create", file("new.img")}, "size is missing"},
      {{"create", "-size", "1m", file("existing.img")}, "exists"},
      {{"create", "-size", "32m", "-fs", "HFS+", file("new.img")}, "unsupported file system"},
      {{"create", "-size", "32m", "-layout", "SPUD", file("new.img")}, "unsupported layout"},
      {{"create", "-size", "1m", "-encryption", file("new.img")}, "encrypted"},
      {{"create", "-srcfolder", file("nowhere"), file("new.img")}, "not a folder"},
      {{"detach", "/dev/null"}, "not a disk image device"},
      {{"detach", file("missing-device")}, "no such device"},
      {{"attach", "http://example.org/a.img"}, "not a file URL"},
  };
  for (const Case& c : cases) {
    const auto run = runHdiutil(c.arguments);
    std::string shown;
    for (const auto& a : c.arguments) shown += a + " ";
    // Every bad input must exit non-zero, write nothing to standard output, and write one line to
    // standard error that starts with "hdiutil: " and contains messagePart.
    EXPECT_NE(run.status, 0) << shown;
    EXPECT_TRUE(run.out.empty()) << shown << run.out;
    EXPECT_EQ(run.err.rfind("hdiutil: ", 0), 0u) << shown << run.err;
    // The emptiness check comes first because size() - 1 on an empty string would wrap around.
    ASSERT_FALSE(run.err.empty()) << shown;
    // The first newline being the last character means exactly one line, and that it ends in a
    // newline.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << shown << run.err;
    EXPECT_NE(run.err.find(c.messagePart), std::string::npos) << shown << run.err;
  }
  // Failed creates leave nothing behind, and never touch an existing file.
  EXPECT_FALSE(std::filesystem::exists(file("new.img")));
  EXPECT_EQ(std::filesystem::file_size(file("existing.img")), 512u);
}

TEST_F(CommandLine, CreateReportsProgressAndThePathThenImageInfoDescribesTheImage) {
  const std::string target = Url::fileUrl(file("made by create.img")).text;
  const auto run = runHdiutil({"create", "-size", "40m", "-fs", "NTFS", "-volname", "Made",
                               "-plist", "-puppetstrings", target});
  ASSERT_EQ(run.status, 0) << run.err;
  // Each progress line has the form "PERCENT:<number>\n". substr(8) drops the eight-character
  // prefix, the numbers must never decrease, and the last must be exactly 100.000000.
  ASSERT_GE(run.percentLines.size(), 2u);
  double previous = -1;
  for (const std::string& line : run.percentLines) {
    const double value = std::stod(line.substr(8));
    EXPECT_GE(value, previous) << line;
    previous = value;
  }
  EXPECT_EQ(run.percentLines.back(), "PERCENT:100.000000\n");
  auto created = run.plist();
  ASSERT_TRUE(created.ok()) << run.plistText;
  ASSERT_NE(created->array(), nullptr);
  ASSERT_EQ(created->array()->size(), 1u);
  // With -plist, create prints an array holding one entry: the decoded file path, not the URL it
  // was given.
  EXPECT_EQ((*created->array())[0], Value(file("made by create.img")));
  // 40u << 20 is 41943040 bytes, exactly the requested 40m.
  EXPECT_EQ(std::filesystem::file_size(file("made by create.img")), 40u << 20);

  const auto info = runHdiutil({"imageinfo", target, "-plist"});
  ASSERT_EQ(info.status, 0) << info.err;
  auto dict = info.plist();
  ASSERT_TRUE(dict.ok()) << info.out;
  // With -fs NTFS and no -layout, the image gets a GUID scheme with one partition starting at
  // 2048, whose NTFS file system carries the -volname "Made".
  ASSERT_NE(at(*dict, {"partitions", "partition-scheme"}), nullptr);
  EXPECT_EQ(*at(*dict, {"partitions", "partition-scheme"}), Value("GUID"));
  const auto* list = at(*dict, {"partitions", "partitions"});
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->array()->size(), 1u);
  const Value& entry = (*list->array())[0];
  EXPECT_EQ(*at(entry, {"partition-filesystems", "NTFS"}), Value("Made"));
  EXPECT_EQ(*at(entry, {"partition-start"}), Value(2048));
  EXPECT_EQ(*at(*dict, {"Properties", "Partitioned"}), Value(true));

  // A plain image reports encrypted false, and udifderez -xml finds no resources, giving an empty
  // dictionary.
  const auto encryption = runHdiutil({"isencrypted", target, "-plist"});
  ASSERT_EQ(encryption.status, 0) << encryption.err;
  EXPECT_EQ(*encryption.plist(), Value(platform::plist::Dictionary{{"encrypted", Value(false)}}));

  const auto resources = runHdiutil({"udifderez", "-xml", target});
  ASSERT_EQ(resources.status, 0) << resources.err;
  EXPECT_EQ(*resources.plist(), Value(platform::plist::Dictionary{}));

  // -ov replaces the image; without a file system nothing but the table is written.
  const auto again = runHdiutil({"create", "-size", "8m", "-layout", "MBRSPUD", "-ov", target});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(again.percentLines.empty());  // no -puppetstrings
  EXPECT_EQ(again.out, "created: " + file("made by create.img") + "\n");
  EXPECT_EQ(std::filesystem::file_size(file("made by create.img")), 8u << 20);
  const auto mbr = runHdiutil({"imageinfo", target, "-plist"});
  ASSERT_EQ(mbr.status, 0) << mbr.err;
  EXPECT_EQ(*at(*mbr.plist(), {"partitions", "partition-scheme"}), Value("MBR"));
}

TEST_F(CommandLine, FileSystemsAndLayoutsOfCreate) {
  struct Case {
    std::vector<std::string> options;
    std::string scheme;
    std::string hint;   // of the partition, when there is one
    std::string fsKey;  // in partition-filesystems
  };
  // The GUID scheme with exFAT gets the hint "Microsoft basic data"; MBRSPUD gives
  // "HPFS/NTFS/exFAT". The lower-case "exfat" is accepted and reported as ExFAT. Layout NONE gives
  // scheme "none" and no partition list.
  const Case cases[] = {
      {{"-fs", "ExFAT", "-volname", "EX"}, "GUID", "Microsoft basic data", "ExFAT"},
      {{"-fs", "exfat", "-layout", "MBRSPUD", "-volname", "EX"}, "MBR", "HPFS/NTFS/exFAT", "ExFAT"},
      {{"-fs", "NTFS", "-layout", "MBRSPUD", "-volname", "EX"}, "MBR", "HPFS/NTFS/exFAT", "NTFS"},
      {{"-fs", "NTFS", "-layout", "NONE", "-volname", "EX"}, "none", "", ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    // The running index gives each case its own image, so no case needs -ov.
    const std::string target = file("fs" + std::to_string(index++) + ".img");
    std::vector<std::string> arguments{"create", "-size", "24m"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(target);
    const auto made = runHdiutil(arguments);
    ASSERT_EQ(made.status, 0) << made.err;
    // -plist comes before the image here, so the order of options and operand is exercised as
    // well.
    const auto info = runHdiutil({"imageinfo", "-plist", target});
    ASSERT_EQ(info.status, 0) << info.err;
    auto dict = info.plist();
    ASSERT_TRUE(dict.ok());
    EXPECT_EQ(*at(*dict, {"partitions", "partition-scheme"}), Value(c.scheme)) << target;
    const Value* list = at(*dict, {"partitions", "partitions"});
    if (c.hint.empty()) {
      EXPECT_EQ(list, nullptr) << target;
      continue;
    }
    ASSERT_NE(list, nullptr) << target;
    const Value& entry = (*list->array())[0];
    EXPECT_EQ(*at(entry, {"partition-hint"}), Value(c.hint)) << target;
    ASSERT_NE(at(entry, {"partition-filesystems", c.fsKey.c_str()}), nullptr) << target;
    EXPECT_EQ(*at(entry, {"partition-filesystems", c.fsKey.c_str()}), Value("EX")) << target;
  }
}

TEST_F(CommandLine, TwoPartitionImageInfo) {
  const std::string image = file("two.img");
  // The helper builds a GPT image whose two partitions' starts and lengths are the constants
  // checked below, holding NTFSVOL and EXVOL.
  ASSERT_TRUE(hdiutil_test::makeTwoPartitionImage(image, "gpt").ok());
  const auto info = runHdiutil({"imageinfo", Url::fileUrl(image).text, "-plist"});
  ASSERT_EQ(info.status, 0) << info.err;
  auto dict = info.plist();
  ASSERT_TRUE(dict.ok());
  const Value* list = at(*dict, {"partitions", "partitions"});
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->array()->size(), 2u);
  const Value& first = (*list->array())[0];
  const Value& second = (*list->array())[1];
  EXPECT_EQ(*at(first, {"partition-number"}), Value(1));
  EXPECT_EQ(*at(first, {"partition-length"}), Value(hdiutil_test::kFirstLength));
  EXPECT_EQ(*at(first, {"partition-filesystems", "NTFS"}), Value("NTFSVOL"));
  EXPECT_EQ(*at(second, {"partition-number"}), Value(2));
  EXPECT_EQ(*at(second, {"partition-start"}), Value(hdiutil_test::kSecondStart));
  EXPECT_EQ(*at(second, {"partition-length"}), Value(hdiutil_test::kSecondLength));
  EXPECT_EQ(*at(second, {"partition-filesystems", "ExFAT"}), Value("EXVOL"));
  // The second partition's partition-UUID must be text that Uuid::parse accepts.
  EXPECT_TRUE(platform::plist::Uuid::parse(*at(second, {"partition-UUID"})->string()));
}

TEST_F(CommandLine, EncryptionIsReportedAndPasswordsAreNeverEchoed) {
  const std::string luks = file("secret.img");
  ASSERT_TRUE(hdiutil_test::makeLuksHeaderImage(luks).ok());
  const auto encrypted = runHdiutil({"isencrypted", luks, "-plist"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(*at(*encrypted.plist(), {"encrypted"}), Value(true));
  // Without -plist, isencrypted answers with the plain line "encrypted: YES".
  const auto text = runHdiutil({"isencrypted", luks});
  EXPECT_EQ(text.out, "encrypted: YES\n");

  const std::string password = "pw-that-must-stay-hidden";
  // The password is passed through runHdiutil's second argument for -stdinpass; it must appear in
  // neither output stream.
  const auto info = runHdiutil({"imageinfo", luks, "-plist", "-stdinpass"}, &password);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(*at(*info.plist(), {"Properties", "Encrypted"}), Value(true));
  EXPECT_EQ(info.out.find(password), std::string::npos);
  EXPECT_EQ(info.err.find(password), std::string::npos);

  // Unlocking is not available: attach says so instead of attaching the container.
  const auto attach = runHdiutil({"attach", luks, "-plist", "-stdinpass"}, &password);
  // attach must fail with a message mentioning encryption, again without echoing the password.
  EXPECT_NE(attach.status, 0);
  EXPECT_NE(attach.err.find("encrypted"), std::string::npos) << attach.err;
  EXPECT_EQ(attach.err.find(password), std::string::npos);

  const auto create =
      runHdiutil({"create", "-size", "1m", "-plist", "-stdinpass", file("plain.img")}, &password);
  ASSERT_EQ(create.status, 0) << create.err;
  EXPECT_EQ(create.out.find(password), std::string::npos);
}

}  // namespace
