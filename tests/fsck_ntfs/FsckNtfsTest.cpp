// fsck_ntfs on real NTFS volumes (loop devices): a fixable volume comes back
// clean and no longer marked dirty; a hibernated one is left untouched and
// refused in words that say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/foundation/Task.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"

namespace {

namespace fs = std::filesystem;
using platform::foundation::OutputMode;
using platform::foundation::Task;
using platform::foundation::TaskOutput;
using quellon::testsupport::LoopImage;
using quellon::testsupport::runProgram;

// Runs the fsck_ntfs binary at the path named by QUELLON_FSCK_NTFS, with standard error merged
// into standardOutput so tests search one text. If the launch fails, the test is marked failed and
// an empty TaskOutput is returned.
TaskOutput runChecker(const std::vector<std::string>& arguments) {
  Task task;
  task.executablePath = QUELLON_FSCK_NTFS;
  task.arguments = arguments;
  task.outputMode = OutputMode::Merged;  // as the helper runs it
  auto output = task.run();
  EXPECT_TRUE(output.ok()) << output.error().message;
  return output.ok() ? *output : TaskOutput{};
}

// Gives the flags text, or the error message in its place, so a comparison with "0x0001 DIRTY"
// shows why reading the flags failed.
std::string volumeFlags(const std::string& device) {
  auto flags = quellon::testsupport::ntfsVolumeFlags(device);
  return flags.ok() ? *flags : flags.error().message;
}

std::string lowered(std::string text) {
  // Each char goes through unsigned char, because std::tolower on a negative char value is
  // undefined.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Reads exactly file_size bytes. The result is empty if the read came up short, which callers rule
// out by asserting it is non-empty.
std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in ? bytes : std::string();
}

class FsckNtfsTest : public ::testing::Test {
 protected:
  void SetUp() override { QUELLON_REQUIRE_SYSTEM_STACK(); }
};

// Needs no device: runs anywhere.
TEST(FsckNtfsArguments, ArgumentsThatAreNotOneDiskAreRefused) {
  // No arguments, one empty argument, an option alone, help, and two devices: every case must exit
  // with status 64 and print the usage line.
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"-d"}, {"--help"}, {"/dev/loop0", "/dev/loop1"}};
  for (const auto& arguments : cases) {
    // front() on an empty vector is undefined, so that case is labelled "none".
    SCOPED_TRACE(arguments.empty() ? "none" : arguments.front());
    const TaskOutput out = runChecker(arguments);
    EXPECT_EQ(out.terminationStatus, 64);
    EXPECT_NE(out.standardOutput.find("usage: fsck_ntfs DISK"), std::string::npos)
        << out.standardOutput;
  }
}

TEST_F(FsckNtfsTest, RepairClearsTheDirtyFlag) {
  auto file = LoopImage::makeImageFile({"ntfs", "QDIRTY"});
  ASSERT_TRUE(file.ok()) << file.error().message;
  // Plain ntfsfix is what marks a volume dirty (for Windows to check it).
  ASSERT_TRUE(runProgram("ntfsfix", {*file}).ok());
  auto image = LoopImage::attachFile(*file);
  ASSERT_TRUE(image.ok()) << image.error().message;
  const std::string device = (*image)->device();
  // The fixture's dirty state is asserted before the checker runs, so a failure here is not blamed
  // on fsck_ntfs.
  ASSERT_EQ(volumeFlags(device), "0x0001 DIRTY") << "the fixture is a dirty volume";

  const TaskOutput out = runChecker({device});
  // A successful repair exits 0, passes on ntfsfix's "processed successfully" report, and leaves
  // the flags at 0x0000.
  EXPECT_EQ(out.terminationStatus, 0) << out.standardOutput;
  EXPECT_NE(out.standardOutput.find("processed successfully"), std::string::npos)
      << "ntfsfix's own report is passed on: " << out.standardOutput;
  EXPECT_EQ(volumeFlags(device), "0x0000") << "the repaired volume is clean";
}

TEST_F(FsckNtfsTest, HibernatedVolumeIsRefusedInItsOwnWordsAndLeftAlone) {
  auto file = LoopImage::makeImageFile({"ntfs", "QHIBER"});
  ASSERT_TRUE(file.ok()) << file.error().message;
  ASSERT_TRUE(quellon::testsupport::markNtfsHibernated(*file).ok());
  // The image bytes are captured after the volume is marked hibernated and before it is attached;
  // after detaching, the whole file must match.
  const std::string before = fileBytes(*file);
  ASSERT_FALSE(before.empty());
  auto image = LoopImage::attachFile(*file);
  ASSERT_TRUE(image.ok()) << image.error().message;
  const std::string device = (*image)->device();

  const TaskOutput out = runChecker({device});
  // A hibernated volume must give status 14 and text naming the device as hibernated and stating
  // that nothing was changed.
  EXPECT_EQ(out.terminationStatus, 14) << out.standardOutput;
  EXPECT_NE(out.standardOutput.find(device + " is hibernated"), std::string::npos)
      << out.standardOutput;
  EXPECT_NE(out.standardOutput.find("Nothing was changed"), std::string::npos);
  // The words that the reply rule reads as a missing access right.
  EXPECT_EQ(lowered(out.standardOutput).find("operation not permitted"), std::string::npos)
      << out.standardOutput;
  ASSERT_TRUE((*image)->detach().ok());
  EXPECT_TRUE(fileBytes((*image)->imagePath()) == before)
      << "ntfsfix would have emptied the hibernated volume's journal";
}

TEST_F(FsckNtfsTest, ADeviceThatIsNotNtfsFailsWithNtfsfixsReason) {
  // An exFAT device must fail, but neither with status 14 nor with the hibernation text, and the
  // output must not be empty.
  auto image = LoopImage::withFileSystem({"exfat", "QEXFAT"});
  ASSERT_TRUE(image.ok()) << image.error().message;
  const TaskOutput out = runChecker({(*image)->device()});
  EXPECT_NE(out.terminationStatus, 0);
  EXPECT_NE(out.terminationStatus, 14) << "not taken for hibernated";
  EXPECT_EQ(out.standardOutput.find("is hibernated"), std::string::npos) << out.standardOutput;
  EXPECT_FALSE(out.standardOutput.empty()) << "ntfsfix says why";
}

}  // namespace
