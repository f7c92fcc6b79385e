// The program-running operations: argument vectors, labels, the run pattern's
// log lines and the reply shapes.
#include <functional>
#include <string>
#include <vector>

#include "tests/helper/HelperFixture.hpp"

namespace helper::test {
namespace {

// One row of the table: the operation to call, the program and argument vector the runner must
// receive, and the prefix of the log line that carries the output.
struct ToolCase {
  const char* name;
  // Receives the tool under test and the reply callback, and calls exactly one HelperTool
  // operation with fixed inputs.
  std::function<void(HelperTool&, shared::HelperToolProtocol::OutputReply)> call;
  std::string program;
  std::vector<std::string> arguments;
  std::string label;  // the log line's text before the output
};

// Combines the fixture's scripted runner and logger with a parameter taken from the table below.
class ToolOperations : public HelperFixture, public ::testing::WithParamInterface<ToolCase> {};

// Every row gets the same scripted answer: no launch error, output that includes non-ASCII bytes,
// and exit status 3. The test then checks that the program and arguments were passed through
// unchanged and that the output and status come back in the reply.
TEST_P(ToolOperations, RunTheProgramWithItsArgumentsAndReplyItsOutputAndStatus) {
  // The scripted runner calls this for each program the tool would run and returns the outcome
  // given here in place of a real run.
  answer = [](const ScriptedProgramRunner::Call&) {
    return ProgramOutcome{std::nullopt, "tool said \xc3\xa9\n", 3};
  };
  OutputCapture capture;
  GetParam().call(*tool, capture.reply());
  ASSERT_EQ(runner->calls().size(), 1u);
  EXPECT_EQ(runner->calls()[0].program, GetParam().program);
  EXPECT_EQ(runner->calls()[0].arguments, GetParam().arguments);
  ASSERT_TRUE(capture.called);
  EXPECT_EQ(capture.output, "tool said \xc3\xa9\n");
  EXPECT_EQ(capture.status, 3);
  auto lines = logger->lines();
  // Exactly two log lines: first the task-execution line, which reads "(null)" when there is no
  // launch error, then the operation's label followed by the raw output.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "task execution error:(null)");
  EXPECT_EQ(lines[1], GetParam().label + "tool said \xc3\xa9\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolOperations,
    ::testing::Values(ToolCase{"check",
                               [](HelperTool& subject, auto r) {
                                 subject.checkDiskWithExecutablePath("/tools/check", "/dev/disk2s1",
                                                                     r);
                               },
                               "/tools/check",
                               {"/dev/disk2s1"},
                               "checkDiskWithExecutablePath: "},
                      ToolCase{"formatNtfs",
                               [](HelperTool& subject, auto r) {
                                 // The NTFS formatter gets "-v", the label and then the device.
                                 // Its log label is the same as the generic format operation's.
                                 subject.formatNTFSDiskWithExecutablePath(
                                     "/tools/format", "/dev/disk2s1", "My Disk", r);
                               },
                               "/tools/format",
                               {"-v", "My Disk", "/dev/disk2s1"},
                               "formatDiskWithExecutablePath: "},
                      ToolCase{"eraseWholeDisk",
                               [](HelperTool& subject, auto r) {
                                 // The third argument, 0, is the file system code that maps to
                                 // ExFAT, and the fifth is a flag. Zero chooses eraseDisk on the
                                 // whole disk.
                                 subject.formatDiskWithExecutablePath(
                                     "/usr/sbin/diskutil", "/dev/disk2", 0, "Stick", 0, r);
                               },
                               "/usr/sbin/diskutil",
                               {"eraseDisk", "ExFAT", "Stick", "/dev/disk2"},
                               "formatDiskWithExecutablePath: "},
                      ToolCase{"eraseVolume",
                               [](HelperTool& subject, auto r) {
                                 // A non-zero flag chooses eraseVolume, with the same file system
                                 // name, label and device order.
                                 subject.formatDiskWithExecutablePath(
                                     "/usr/sbin/diskutil", "/dev/disk2s1", 0, "Stick", 1, r);
                               },
                               "/usr/sbin/diskutil",
                               {"eraseVolume", "ExFAT", "Stick", "/dev/disk2s1"},
                               "formatDiskWithExecutablePath: "},
                      ToolCase{"eraseVolumeAnyNonZeroBool",
                               [](HelperTool& subject, auto r) {
                                 // The flag is tested only for zero or non-zero, so 7 behaves like
                                 // 1.
                                 subject.formatDiskWithExecutablePath("/usr/sbin/diskutil",
                                                                      "/dev/disk2s1", 0, "S", 7, r);
                               },
                               "/usr/sbin/diskutil",
                               {"eraseVolume", "ExFAT", "S", "/dev/disk2s1"},
                               "formatDiskWithExecutablePath: "},
                      ToolCase{"unmount",
                               [](HelperTool& subject, auto r) {
                                 subject.unmountDiskWithDiskUtilExecutablePath("/usr/sbin/diskutil",
                                                                               "/dev/disk2s1", r);
                               },
                               "/usr/sbin/diskutil",
                               {"unmount", "/dev/disk2s1"},
                               "unmountDiskWithDiskUtilExecutablePath: "},
                      ToolCase{"mount",
                               [](HelperTool& subject, auto r) {
                                 // The mount operation's log label, "mountDiskWithExecutablePath:
                                 // ", differs from its method name; the table pins that text down.
                                 subject.mountDiskWithDiskUtilExecutablePath("/usr/sbin/diskutil",
                                                                             "/dev/disk2s1", r);
                               },
                               "/usr/sbin/diskutil",
                               {"mount", "/dev/disk2s1"},
                               "mountDiskWithExecutablePath: "},
                      ToolCase{"rename",
                               [](HelperTool& subject, auto r) {
                                 subject.renameUnmountedVolumeWithDiskUtilExecutablePath(
                                     "/usr/sbin/diskutil", "/dev/disk2s1", "New", r);
                               },
                               "/usr/sbin/diskutil",
                               {"rename", "/dev/disk2s1", "New"},
                               "renameUnmountedVolumeWithDiskUtilExecutablePath: "}),
    [](const auto& param) { return std::string(param.param.name); });

// Bytes that are not valid UTF-8 give a reply with no output string, while the exit status is
// still passed on. The log line shows "(null)" in place of the output.
TEST_F(HelperFixture, OutputThatIsNotUtf8IsRepliedAsNoStringWithTheStatus) {
  answer = [](const ScriptedProgramRunner::Call&) {
    return ProgramOutcome{std::nullopt, std::string("bad \xff\xfe bytes"), 1};
  };
  OutputCapture capture;
  tool->checkDiskWithExecutablePath("/tools/check", "/dev/disk3", capture.reply());
  ASSERT_TRUE(capture.called);
  EXPECT_EQ(capture.output, std::nullopt);
  EXPECT_EQ(capture.status, 1);
  EXPECT_TRUE(logger->contains("checkDiskWithExecutablePath: (null)"));
}

// When the program cannot start, the launch error's message takes the place of the output and the
// status is kLaunchFailedStatus. The log line spells out the error with its POSIX domain and code
// 2.
TEST_F(HelperFixture, AProgramThatCannotStartRepliesItsLaunchErrorWithStatus127) {
  answer = [](const ScriptedProgramRunner::Call&) {
    return ProgramOutcome{platform::Error("No such file or directory", 2), "", 0};
  };
  OutputCapture capture;
  tool->checkDiskWithExecutablePath("/tools/check", "/dev/disk3", capture.reply());
  EXPECT_EQ(capture.output, "No such file or directory");
  EXPECT_EQ(capture.status, kLaunchFailedStatus);
  EXPECT_EQ(logger->lines().at(0),
            "task execution error:Error Domain=NSPOSIXErrorDomain Code=2 \"No such file or "
            "directory\"");
}

// File system code 1 has no mapping, so the reply is EINVAL and no program runs.
TEST_F(HelperFixture, AnUnknownFileSystemCodeRunsNothing) {
  OutputCapture capture;
  tool->formatDiskWithExecutablePath("/usr/sbin/diskutil", "/dev/disk2", 1, "X", 0,
                                     capture.reply());
  EXPECT_TRUE(runner->calls().empty());
  EXPECT_EQ(capture.status, EINVAL);
}

TEST_F(HelperFixture, FullDiskAccessIsGrantedExactlyWhenTheCommandExitsWith1) {
  // Only exit status 1 counts as access granted. Statuses 0 and 2 both give false, so a plain
  // success does not count as a grant.
  for (auto [status, granted] : {std::pair{1, true}, {0, false}, {2, false}}) {
    // The init-capture copies this iteration's status into the lambda, so each answer returns its
    // own value.
    answer = [status = status](const ScriptedProgramRunner::Call&) {
      return ProgramOutcome{std::nullopt, "", status};
    };
    std::optional<bool> reply;
    tool->empiricalTestForFullDiskAccessWithCommand(
        "/bin/cat", {"/tmp/../0/com.apple.nsurlsessiond"}, [&](bool g) { reply = g; });
    EXPECT_EQ(reply, granted) << "exit status " << status;
  }
  // The scripted runner keeps every call, so the three loop iterations leave three entries.
  ASSERT_EQ(runner->calls().size(), 3u);
  EXPECT_EQ(runner->calls()[0].program, "/bin/cat");
  EXPECT_EQ(runner->calls()[0].arguments,
            std::vector<std::string>{"/tmp/../0/com.apple.nsurlsessiond"});
  EXPECT_TRUE(logger->contains("empiricalTestForFullDiskAccess: "));
}

// The first half uses the real TaskProgramRunner on real files, so rm actually deletes the two
// bundles while a sibling file survives. The second half reuses the fixture's scripted runner to
// check the argument vector.
TEST_F(HelperFixture, UninstallRunsRmOnBothPathsByTheirFolderHandles) {
  // The real rm, given each path as its name in a folder it received.
  writeFile(dir / "removable/driver.kext/Contents/Info.plist", "kext");
  writeFile(dir / "removable/fs/ntfs.fs/Contents/Info.plist", "bundle");
  writeFile(dir / "removable/keep.txt", "keep");
  HelperEnvironment env;
  env.configuration = config;
  env.logger = logger;
  env.runner = std::make_shared<TaskProgramRunner>();
  auto real = std::make_shared<HelperTool>(std::move(env));
  std::optional<std::int32_t> status;
  real->uninstallKextAndFileSystem((dir / "removable/driver.kext").string(),
                                   (dir / "removable/fs/ntfs.fs").string(),
                                   [&](std::int32_t s) { status = s; });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(dir / "removable/driver.kext"));
  EXPECT_FALSE(fs::exists(dir / "removable/fs/ntfs.fs"));
  EXPECT_EQ(readFile(dir / "removable/keep.txt"), "keep");
  EXPECT_TRUE(logger->contains("uninstallKextAndFileSystem: "));

  // The argument vector keeps its shape: "-rf" and the two paths.
  tool->uninstallKextAndFileSystem((dir / "removable/a").string(),
                                   (dir / "removable/fs/b").string(),
                                   [&](std::int32_t s) { status = s; });
  ASSERT_EQ(runner->calls().size(), 1u);
  EXPECT_EQ(runner->calls()[0].program, "/bin/rm");
  EXPECT_EQ(runner->calls()[0].arguments,
            (std::vector<std::string>{"-rf", "/proc/self/fd/3/a", "/proc/self/fd/4/b"}));
  EXPECT_EQ(runner->calls()[0].descriptors.size(), 2u);
}

// When the parent folders do not exist, there is nothing to remove. The reply is 0 and rm never
// runs.
TEST_F(HelperFixture, UninstallOfPathsWhoseFoldersAreMissingRunsNothing) {
  std::optional<std::int32_t> status;
  tool->uninstallKextAndFileSystem((dir / "removable/gone/driver.kext").string(),
                                   (dir / "removable/gone/ntfs.fs").string(),
                                   [&](std::int32_t s) { status = s; });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(runner->calls().empty());
}

// The shell writes 300000 bytes to standard output, then "err\n" to standard error, and exits with
// 4. The runner must read the output while the child runs, or the child would block on a full
// pipe. The merged result is 300004 bytes ending in "err\n". A path that does not exist must come
// back as a launch error, not as an exit status.
TEST(TaskProgramRunner, CollectsOutputLargerThanAPipeWhileTheProgramRuns) {
  TaskProgramRunner runner;
  auto outcome =
      runner.run("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' a; echo err >&2; exit 4"},
                 std::chrono::seconds(30));
  ASSERT_FALSE(outcome.launchError) << outcome.launchError->message;
  EXPECT_EQ(outcome.exitStatus, 4);
  EXPECT_EQ(outcome.bytes.size(), 300000u + 4u);
  EXPECT_EQ(outcome.bytes.substr(outcome.bytes.size() - 4), "err\n");
  EXPECT_FALSE(outcome.timedOut);
  auto missing = runner.run("/no/such/program", {}, std::chrono::seconds(30));
  EXPECT_TRUE(missing.launchError.has_value());
}

}  // namespace
}  // namespace helper::test
