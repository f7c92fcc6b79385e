// diskutil rename on real loop devices: a name the file system cannot hold
// is refused with exit status 1 before the label tool runs, and the volume
// keeps its name; the longest name that fits is written whole.
#include <gtest/gtest.h>

#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"
#include "tools/diskutil/Command.hpp"
#include "tools/diskutil/Verbs.hpp"

namespace tools::diskutil {
namespace {

using quellon::testsupport::LoopImage;
using quellon::testsupport::runProgram;

std::string labelOf(const std::string& type, const std::string& device) {
  auto label = type == "ntfs" ? runProgram("ntfslabel", {device})
                              : runProgram("blkid", {"-p", "-o", "value", "-s", "LABEL", device});
  EXPECT_TRUE(label.ok()) << label.error().message;
  std::string text = label.ok() ? *label : std::string();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(DiskutilSystemTest, RenameRefusesANameTheFileSystemCannotHold) {
  QUELLON_REQUIRE_SYSTEM_STACK();
  struct Row {
    const char* type;
    std::size_t longest;
  };
  for (const auto& row : {Row{"exfat", 11}, Row{"ntfs", 128}}) {
    SCOPED_TRACE(row.type);
    auto image = LoopImage::withFileSystem({row.type, "QKEEP"});
    ASSERT_TRUE(image.ok()) << image.error().message;
    const std::string device = (*image)->device();

    auto tooLong = parseCommand({"rename", device, std::string(row.longest + 1, 'x')});
    ASSERT_TRUE(tooLong.ok());
    ::testing::internal::CaptureStderr();
    const int refused = runCommand(*tooLong);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused, 1);
    EXPECT_NE(said.find("too long"), std::string::npos) << said;
    EXPECT_EQ(labelOf(row.type, device), "QKEEP") << "the name was cut and written";

    const std::string longest(row.longest, 'y');
    auto fits = parseCommand({"rename", device, longest});
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(runCommand(*fits), 0);
    EXPECT_EQ(labelOf(row.type, device), longest);
  }
}

}  // namespace
}  // namespace tools::diskutil
