// ntfs-3g's own reason for a refused NTFS volume: the words for each of the
// probe's exit statuses, and the real probe on image files (it takes a file
// as well as a device, so no privileges and no loop device are needed).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/diskarb/udisks2/NtfsProbe.hpp"
#include "tests/support/LoopImage.hpp"

namespace platform::diskarb::udisks2 {
namespace {

// The text udisks2 gives for the failed mount. Depending on the probe outcome, the refusal message
// either replaces it with ntfs-3g's reason or keeps it and adds why no reason is known.
const std::string kUdisks =
    "Error mounting /dev/loop4 at /media/root/X: Filesystem type ntfs3,ntfs not configured in "
    "kernel";

// One parameterised case. `probe` is {ran, exitStatus, output}, the fields `runNtfsProbe`'s result
// shows below.
struct Row {
  const char* title;
  NtfsProbeOutcome probe;
  std::vector<std::string> says;     // parts of the message
  std::vector<std::string> saysNot;  // texts that must not be in it
};

class RefusalMessageTest : public ::testing::TestWithParam<Row> {};

// Every text in `says` must occur in the message, and no text in `saysNot`.
TEST_P(RefusalMessageTest, SaysNtfs3gsReasonWhereThereIsOne) {
  const Row& row = GetParam();
  const std::string message = ntfsRefusalMessage("/dev/loop4", kUdisks, row.probe);
  for (const auto& part : row.says) {
    EXPECT_NE(message.find(part), std::string::npos) << "missing \"" << part << "\" in " << message;
  }
  for (const auto& part : row.saysNot) {
    EXPECT_EQ(message.find(part), std::string::npos) << "\"" << part << "\" in " << message;
  }
}

// Rows by exit status: 14 hibernated, 13 inconsistent, 15 unclean, 16 in use, 12 not NTFS, 18 any
// other reason (ntfs-3g's words kept), 19 no permission. The other outcomes are: ran=false for not
// installed, exit -1 for no answer in time, and 0 for mountable (udisks2's text stays). Non-empty
// output is trimmed of surrounding newlines and quoted as "(ntfs-3g: ...)". Empty output adds no
// such part, as the Unclean row checks.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RefusalMessageTest,
    ::testing::Values(
        Row{"Hibernated",
            {true, 14, "Windows is hibernated, refused to mount.\n"},
            {"ntfs-3g refused to mount /dev/loop4: The NTFS volume is hibernated",
             "(ntfs-3g: Windows is hibernated, refused to mount.)"},
            {"not configured in kernel"}},
        Row{"Inconsistent",
            {true, 13, "\n$MFTMirr does not match $MFT (record 0).\n"},
            {"The NTFS file system is inconsistent", "repair the volume",
             "(ntfs-3g: $MFTMirr does not match $MFT (record 0).)"},
            {"not configured in kernel"}},
        Row{"Unclean",
            {true, 15, ""},
            {"was not cleanly unmounted"},
            {"(ntfs-3g:", "not configured in kernel"}},
        Row{"InUse", {true, 16, "busy"}, {"already in use"}, {"not configured in kernel"}},
        Row{"NotNtfs",
            {true, 12, ""},
            {"does not hold a valid NTFS file system"},
            {"not configured in kernel"}},
        Row{"UnknownReasonKeepsNtfs3gsWords",
            {true, 18, "Something odd happened.\n"},
            {"ntfs-3g refused to mount /dev/loop4: Something odd happened."},
            {"not configured in kernel"}},
        // A user who may not open the device cannot read the reason: udisks2's
        // text stays, with why nothing better is known.
        Row{"NoPermission",
            {true, 19, "Error opening read-only '/dev/loop4': Permission denied\n"},
            {kUdisks, "could not be read: no permission to open /dev/loop4"},
            {}},
        Row{"NotInstalled", {false, -1, ""}, {kUdisks, "ntfs-3g.probe is not installed"}, {}},
        Row{"NoAnswerInTime", {true, -1, ""}, {kUdisks, "no answer in time"}, {}},
        Row{"MountableAfterAll", {true, 0, ""}, {kUdisks}, {"ntfs-3g refused"}}),
    [](const auto& row) { return std::string(row.param.title); });

// ---- the real probe ----------------------------------------------------------------

class NtfsProbeOnImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name holds the process id and the test's name, so tests and runs do not share
    // images.
    dir = std::filesystem::temp_directory_path() /
          ("ntfs-probe-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string image(const std::string& name, bool ntfs) {
    const std::string path = (dir / name).string();
    // Creates an empty file and extends it to 16 MiB of zeros. Without mkntfs, this zero-filled
    // file is the "no NTFS" image.
    std::ofstream(path).close();
    std::filesystem::resize_file(path, 16 << 20);
    if (ntfs) {
      // mkntfs runs quietly (-q), formats a plain file (-F), uses a fast format (-f), and labels
      // the volume "P".
      auto made = quellon::testsupport::runProgram("mkntfs", {"-q", "-F", "-f", "-L", "P", path});
      EXPECT_TRUE(made.ok()) << made.error().message;
    }
    return path;
  }

  std::filesystem::path dir;
};

TEST_F(NtfsProbeOnImagesTest, TellsAGoodVolumeFromADamagedOneAndFromNoNtfs) {
  const auto good = image("good.img", true);
  const auto damaged = image("damaged.img", true);
  ASSERT_TRUE(quellon::testsupport::damageNtfsMasterFileTable(damaged, 0).ok());
  const auto empty = image("empty.img", false);

  auto fine = runNtfsProbe(good);
  // `ran` is false only when the probe could not be started, so the remaining checks would be
  // meaningless.
  ASSERT_TRUE(fine.ran) << "ntfs-3g.probe is part of ntfs-3g, which the system needs";
  EXPECT_EQ(fine.exitStatus, 0) << fine.output;

  auto broken = runNtfsProbe(damaged);
  EXPECT_EQ(broken.exitStatus, 13) << broken.output;
  const auto message = ntfsRefusalMessage("/dev/loop4", kUdisks, broken);
  EXPECT_NE(message.find("inconsistent"), std::string::npos) << message;
  EXPECT_NE(message.find("(ntfs-3g: Record 0 has no FILE magic"), std::string::npos) << message;

  // A zero-filled image holds no NTFS, so the probe exits with 12.
  EXPECT_EQ(runNtfsProbe(empty).exitStatus, 12);
  // A path that is not there: no named reason, ntfs-3g's own words.
  auto missing = runNtfsProbe((dir / "missing.img").string());
  EXPECT_EQ(missing.exitStatus, 18) << missing.output;
  EXPECT_NE(ntfsRefusalMessage("/dev/loop4", kUdisks, missing).find("No such file or directory"),
            std::string::npos);
}

}  // namespace
}  // namespace platform::diskarb::udisks2
