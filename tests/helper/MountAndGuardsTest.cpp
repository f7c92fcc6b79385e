// The NTFS mount with its mount-point creation and removal guard, and the
// refusals of programs, disks and paths that lie outside the configuration.
#include <sys/stat.h>

#include "tests/helper/HelperFixture.hpp"

namespace helper::test {
namespace {

using Call = ScriptedProgramRunner::Call;

// Where a descriptor that the child receives as 3, 4 ... leads in this
// process, read while the scripted program runs.
fs::path passedFolder(const Call& c, std::size_t index = 0) {
  // An index past the passed descriptors yields an empty path, which matches no expected folder.
  if (index >= c.descriptors.size()) return {};
  // The link can be read only while the descriptor is still open, that is, while answer runs in
  // place of the program.
  return fs::read_symlink("/proc/self/fd/" + std::to_string(c.descriptors[index]));
}

TEST_F(HelperFixture, NtfsMountCreatesTheMountPointThenRunsTheToolOnItsHandle) {
  const fs::path mountPoint = dir / "Volumes/Disk/Data";
  fs::path toolGot;
  answer = [&](const Call& c) {
    toolGot = passedFolder(c);
    return ProgramOutcome{std::nullopt, "done\n", 0};
  };
  OutputCapture capture;
  tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4s1", "rw,noatime",
                                             mountPoint.string(), capture.reply());
  ASSERT_EQ(runner->calls().size(), 1u);
  EXPECT_EQ(runner->calls()[0].program, "/tools/mount");
  // The caller's options get ownership, permission and nosuid/nodev options appended. The mount
  // point is handed over as /proc/self/fd/3, the handle of the folder just created, rather than as
  // a path the tool would look up again.
  EXPECT_EQ(runner->calls()[0].arguments,
            (std::vector<std::string>{
                "-o", "rw,noatime,uid=0,gid=0,umask=077,nosuid,nodev,usermapping=/nonexistent",
                "/dev/disk4s1", "/proc/self/fd/3"}));
  EXPECT_EQ(toolGot, mountPoint);
  EXPECT_TRUE(fs::is_directory(mountPoint));
  EXPECT_EQ(capture.status, 0);
  EXPECT_EQ(capture.output, "done\n");
  EXPECT_TRUE(logger->contains("createDirectoryAtPath: "));
  EXPECT_TRUE(logger->contains("mountDiskWithExecutablePath: done\n"));
}

TEST_F(HelperFixture, AFailedNtfsMountRemovesTheMountPointInsideVolumes) {
  const fs::path mountPoint = dir / "Volumes/Data";
  answer = [](const Call&) { return ProgramOutcome{std::nullopt, "not ntfs\n", 1}; };
  OutputCapture capture;
  tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4s1", "rw",
                                             mountPoint.string(), capture.reply());
  EXPECT_EQ(runner->calls().size(), 1u);
  // symlink_status is used so that a link left in its place would also count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(mountPoint)));
  // Only the mount point is removed; the Volumes folder above it stays.
  EXPECT_TRUE(fs::is_directory(dir / "Volumes"));
  EXPECT_EQ(capture.output, "not ntfs\n");
  EXPECT_EQ(capture.status, 1);
}

TEST_F(HelperFixture, AFailedNtfsMountRemovesOnlyAnEmptyMountPointFolder) {
  // The folder may be there already; a failed mount must not take its
  // contents (or those of a volume mounted there) with it.
  struct Row {
    const char* folder;
    bool holdsAFile;
    bool removed;
  };
  answer = [](const Call&) { return ProgramOutcome{std::nullopt, "busy\n", 1}; };
  // An empty folder that was already there is removed; a folder holding a file is kept, with a log
  // line saying why.
  for (const auto& row : {Row{"Empty", false, true}, Row{"Full", true, false}}) {
    const fs::path folder = dir / "Volumes" / row.folder;
    fs::create_directories(folder);
    if (row.holdsAFile) writeFile(folder / "precious.txt", "data");
    makeTool();
    OutputCapture capture;
    tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4s1", "rw",
                                               folder.string(), capture.reply());
    EXPECT_EQ(capture.output, "busy\n") << row.folder;
    EXPECT_EQ(capture.status, 1) << row.folder;
    EXPECT_EQ(fs::exists(folder), !row.removed) << row.folder;
    EXPECT_EQ(logger->contains("removeVolumeDirectoryAtPath: " + folder.string() +
                               " is not an empty folder; kept"),
              !row.removed)
        << row.folder;
  }
  EXPECT_EQ(readFile(dir / "Volumes/Full/precious.txt"), "data");
}

// With mountRoot outside any Volumes path, the mount still runs, but removal after the failure is
// refused and the folder stays.
TEST_F(HelperFixture, AFailedNtfsMountOutsideAVolumesPathLeavesTheFolderAndLogsIllegalParams) {
  config.mountRoot = (dir / "mnt").string();
  makeTool();
  answer = [](const Call&) { return ProgramOutcome{std::nullopt, "", 1}; };
  OutputCapture capture;
  tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4s1", "rw",
                                             (dir / "mnt/Data").string(), capture.reply());
  ASSERT_EQ(runner->calls().size(), 1u);
  EXPECT_TRUE(fs::is_directory(dir / "mnt/Data"));
  EXPECT_TRUE(logger->contains("removeVolumeDirectoryAtPath, illegal params!"));
  EXPECT_EQ(capture.status, 1);
}

// A 300-character name exceeds the 255-byte limit for a single name on Linux, so creating the
// folder fails. The errno becomes the status, the output stays empty and no program runs.
TEST_F(HelperFixture, AMountPointThatCannotBeCreatedRepliesItsErrorAndRunsNothing) {
  OutputCapture capture;
  tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4s1", "rw",
                                             (dir / "Volumes" / std::string(300, 'n')).string(),
                                             capture.reply());
  EXPECT_TRUE(runner->calls().empty());
  EXPECT_EQ(capture.output, std::nullopt);
  EXPECT_EQ(capture.status, ENAMETOOLONG);
}

TEST_F(HelperFixture, AFailedMountPointRemovalLeavesAFileOrALinkInPlace) {
  // rmdir by handle removes folders only: a file or a link of that name stays.
  fs::create_directories(dir / "Volumes");
  writeFile(dir / "Volumes/file", "data");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "Volumes/link");
  // Both the file and the link give ENOTDIR, and the link's target folder survives.
  EXPECT_EQ(tool->removeVolumeDirectoryAtPath((dir / "Volumes/file").string()), ENOTDIR);
  EXPECT_EQ(tool->removeVolumeDirectoryAtPath((dir / "Volumes/link").string()), ENOTDIR);
  EXPECT_EQ(readFile(dir / "Volumes/file"), "data");
  EXPECT_TRUE(fs::is_symlink(dir / "Volumes/link"));
  EXPECT_TRUE(fs::is_directory(dir / "elsewhere"));
  // A name that does not exist counts as removed and returns 0.
  EXPECT_EQ(tool->removeVolumeDirectoryAtPath((dir / "Volumes/never-made").string()), 0);
  EXPECT_TRUE(runner->calls().empty());
}

// name becomes the test's suffix; call drives one entry point with the reply under test.
struct Refusal {
  const char* name;
  std::function<void(HelperTool&, shared::HelperToolProtocol::OutputReply)> call;
};

class Refusals : public HelperFixture, public ::testing::WithParamInterface<Refusal> {};

// Every refusal replies once, with kRefusedStatus and an output containing "refused", and runs no
// program.
TEST_P(Refusals, AreRepliedWithStatus126AndRunNothing) {
  OutputCapture capture;
  GetParam().call(*tool, capture.reply());
  EXPECT_TRUE(runner->calls().empty());
  ASSERT_TRUE(capture.called);
  EXPECT_EQ(capture.status, kRefusedStatus);
  ASSERT_TRUE(capture.output.has_value());
  EXPECT_NE(capture.output->find("refused"), std::string::npos) << *capture.output;
}

// Each row breaks one rule: an unconfigured program, a relative program, a disk outside /dev, a
// disk escaping /dev through "..", /dev/null (not a block device), a disk name starting with a
// dash, and an unconfigured mount tool.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(Refusal{"programNotConfigured",
                              [](HelperTool& subject, auto r) {
                                subject.checkDiskWithExecutablePath("/bin/sh", "/dev/disk2", r);
                              }},
                      Refusal{"relativeProgram",
                              [](HelperTool& subject, auto r) {
                                subject.checkDiskWithExecutablePath("check", "/dev/disk2", r);
                              }},
                      Refusal{"diskOutsideDev",
                              [](HelperTool& subject, auto r) {
                                subject.checkDiskWithExecutablePath("/tools/check", "/etc/passwd",
                                                                    r);
                              }},
                      Refusal{"diskEscapingDev",
                              [](HelperTool& subject, auto r) {
                                subject.formatNTFSDiskWithExecutablePath("/tools/format",
                                                                         "/dev/../disk2", "x", r);
                              }},
                      Refusal{"diskThatIsNoBlockDevice",
                              [](HelperTool& subject, auto r) {
                                subject.checkDiskWithExecutablePath("/tools/check", "/dev/null", r);
                              }},
                      Refusal{"diskWithOptionLookingName",
                              [](HelperTool& subject, auto r) {
                                subject.mountDiskWithDiskUtilExecutablePath("/usr/sbin/diskutil",
                                                                            "/dev/-rf", r);
                              }},
                      Refusal{"mountToolNotConfigured",
                              [](HelperTool& subject, auto r) {
                                subject.mountDiskWithMountNTFSExecutablePath(
                                    "/bin/sh", "/dev/disk2", "rw", "/Volumes/x", r);
                              }}),
    [](const auto& param) { return std::string(param.param.name); });

// Paths outside the mount root are refused with no output text, unlike the table above. The list
// includes an /etc path, a ".." escape, the Volumes root itself and a relative path.
TEST_F(HelperFixture, MountPointsOutsideTheMountRootAreRefusedBeforeMkdir) {
  for (const std::string& mountPoint :
       {std::string("/etc/Volumes"), (dir / "Volumes/../etc").string(), (dir / "Volumes").string(),
        std::string("relative/Volumes/x")}) {
    OutputCapture capture;
    tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4s1", "rw", mountPoint,
                                               capture.reply());
    EXPECT_EQ(capture.status, kRefusedStatus) << mountPoint;
    EXPECT_EQ(capture.output, std::nullopt) << mountPoint;
  }
  EXPECT_TRUE(runner->calls().empty());
}

// A link inside the removable folder leads elsewhere, and a path through it is refused before
// anything is touched. /usr/lib, which lies outside the removable folder, is refused too.
TEST_F(HelperFixture, PathsThroughASymbolicLinkAreRefused) {
  fs::create_directories(dir / "removable");
  fs::create_directories(dir / "elsewhere/victim");
  fs::create_directory_symlink(dir / "elsewhere", dir / "removable/link");
  std::optional<std::int32_t> status;
  tool->uninstallKextAndFileSystem((dir / "removable/link/victim").string(),
                                   (dir / "removable/ok").string(),
                                   [&](std::int32_t s) { status = s; });
  EXPECT_EQ(status, kRefusedStatus);
  tool->uninstallKextAndFileSystem("/usr/lib", (dir / "removable/ok").string(),
                                   [&](std::int32_t s) { status = s; });
  EXPECT_EQ(status, kRefusedStatus);
  EXPECT_TRUE(runner->calls().empty());
  EXPECT_TRUE(fs::exists(dir / "elsewhere/victim"));

  fs::create_directories(dir / "Volumes");
  fs::create_directory_symlink(dir / "elsewhere", dir / "Volumes/trap");
  OutputCapture capture;
  tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4s1", "rw",
                                             (dir / "Volumes/trap/x").string(), capture.reply());
  EXPECT_EQ(capture.status, kRefusedStatus);
  // Removing through a linked folder inside Volumes returns EINVAL instead of following the link.
  EXPECT_EQ(tool->removeVolumeDirectoryAtPath((dir / "Volumes/trap/victim").string()), EINVAL);
  EXPECT_TRUE(runner->calls().empty());
}

}  // namespace
}  // namespace helper::test
