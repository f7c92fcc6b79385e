// diskutil rename on a real NTFS volume (a loop device): a name that a label
// tool would read as an option never reaches it, and success is reported only
// when the volume's label really changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/Task.hpp"
#include "tests/support/Blkid.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"
#include "tools/diskutil/Command.hpp"
#include "tools/diskutil/Verbs.hpp"

namespace tools::diskutil {
namespace {

using quellon::testsupport::blkidValue;
using quellon::testsupport::LoopImage;

platform::foundation::TaskOutput runDiskutil(const std::vector<std::string>& arguments) {
  platform::foundation::Task task;
  task.executablePath = QUELLON_TEST_DISKUTIL;
  task.arguments = arguments;
  task.outputMode = platform::foundation::OutputMode::Merged;
  auto result = task.run();
  EXPECT_TRUE(result.ok()) << result.error().message;
  return result.ok() ? *result : platform::foundation::TaskOutput{"", "", -1};
}

TEST(DiskutilRename, NamesThatLookLikeOptionsNeitherSucceedNorChangeTheVolume) {
  auto disk = LoopImage::withFileSystem({"ntfs", "Before"});
  QUELLON_REQUIRE_SETUP(disk.ok(), disk.ok() ? "" : disk.error().message);
  const std::string device = (*disk)->device();
  const std::string serial = blkidValue(device, "UUID");
  ASSERT_FALSE(serial.empty());

  // ntfslabel reads "-v" as "verbose" (prints the label, exits 0) and
  // "--new-serial" as an order to change the serial number.
  for (const std::string name : {"-v", "--new-serial", "--new-half-serial", "-f", "-"}) {
    auto out = runDiskutil({"rename", device, name});
    EXPECT_NE(out.terminationStatus, 0) << name << ": " << out.standardOutput;
    EXPECT_EQ(out.standardOutput.find("renamed to"), std::string::npos) << name;
    EXPECT_EQ(blkidValue(device, "LABEL"), "Before") << name;
    EXPECT_EQ(blkidValue(device, "UUID"), serial) << name;
  }

  // A name with a "-" further on is an ordinary name.
  auto out = runDiskutil({"rename", device, "Data-v 2"});
  EXPECT_EQ(out.terminationStatus, 0) << out.standardOutput;
  EXPECT_NE(out.standardOutput.find("renamed to Data-v 2"), std::string::npos);
  EXPECT_EQ(blkidValue(device, "LABEL"), "Data-v 2");
  EXPECT_EQ(blkidValue(device, "UUID"), serial);
}

TEST(DiskutilRename, ALabelToolThatExitsZeroWithoutRenamingIsAFailure) {
  auto disk = LoopImage::withFileSystem({"ntfs", "Before"});
  QUELLON_REQUIRE_SETUP(disk.ok(), disk.ok() ? "" : disk.error().message);
  const std::string device = (*disk)->device();
  // A label tool that reads labels but only pretends to write them.
  char dir[] = "/tmp/diskutil-rename-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fake = std::string(dir) + "/ntfslabel";
  std::ofstream(fake) << "#!/bin/sh\n[ $# -eq 1 ] && exec ntfslabel \"$1\"\nexit 0\n";
  ::chmod(fake.c_str(), 0755);
  ToolPaths tools;
  tools.ntfslabel = fake;
  Command command;
  command.verb = Verb::Rename;
  command.device = device;
  command.name = "After";
  EXPECT_NE(runCommand(command, tools), 0);
  EXPECT_EQ(blkidValue(device, "LABEL"), "Before");
  std::filesystem::remove_all(dir);

  // A name longer than NTFS holds is refused before the label tool runs;
  // exactly 128 characters are written whole and read back in full
  // (libblkid would give only 127 bytes of them).
  auto refused = runDiskutil({"rename", device, std::string(200, 'n')});
  EXPECT_EQ(refused.terminationStatus, 1) << refused.standardOutput;
  auto label = quellon::testsupport::runProgram("ntfslabel", {device});
  ASSERT_TRUE(label.ok()) << label.error().message;
  EXPECT_EQ(*label, "Before\n");
  auto out = runDiskutil({"rename", device, std::string(128, 'n')});
  EXPECT_EQ(out.terminationStatus, 0) << out.standardOutput;
  label = quellon::testsupport::runProgram("ntfslabel", {device});
  ASSERT_TRUE(label.ok()) << label.error().message;
  EXPECT_EQ(*label, std::string(128, 'n') + "\n");
}

}  // namespace
}  // namespace tools::diskutil
