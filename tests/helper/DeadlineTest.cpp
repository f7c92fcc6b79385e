// Every program the helper runs has a deadline: a program that never ends
// (sleeping, or stopped with SIGSTOP, with a child of its own holding the
// output pipe) is killed with its process group and reaped, and the reply
// comes within the deadline and says what happened.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/helper/HelperFixture.hpp"

namespace helper::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The process is gone: neither running nor a zombie waiting to be reaped.
// (A grandchild that init has yet to reap counts as gone once it is a
// zombie: it runs no more.)
bool gone(pid_t pid, bool zombieIsGone = false) {
  // A process that has been reaped has no stat file, so an unreadable file counts as gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The state follows the last ')' and a space. The command name in parentheses may itself hold
  // ')' or spaces. '?' marks a line too short to hold a state.
  const auto close = text.rfind(')');
  const char state = close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
  // A file that can be read means the process still exists. It counts as gone only if zombieIsGone
  // is set and the state is Z or X.
  return zombieIsGone && (state == 'Z' || state == 'X');
}

// Polls for about one second (100 tries, 10 ms apart), since the script may not have written the
// file yet. 0 means no positive pid ever appeared.
pid_t readPid(const fs::path& file) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// A program that never ends: it records its pid and its child's, starts a
// child that holds the output pipe open, and either sleeps or stops itself.
std::string neverEnding(const fs::path& dir, bool stopItself) {
  // The background sleep inherits stdout, so the output pipe stays open after the script itself is
  // killed. Reading until EOF would never end unless the whole process group is killed. "echo
  // started" runs first, so some output is already captured. exec keeps the script's pid, so the
  // recorded child pid is the sleeping process.
  const fs::path script = dir / (stopItself ? "stops" : "sleeps");
  writeFile(script,
            "#!/bin/sh\n"
            "echo started\n"
            "sleep 1000 &\n"
            "echo $! > '" +
                (dir / "grandchild").string() +
                "'\n"
                "echo $$ > '" +
                (dir / "child").string() + "'\n" +
                (stopItself ? "kill -STOP $$\n" : "exec sleep 1000\n"));
  // owner_all makes the script executable.
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}

TEST(ProgramDeadline, AProgramThatNeverEndsIsStoppedWithItsGroupAndReaped) {
  // Both variants run, each in its own temporary folder: a sleeping program and one stopped with
  // SIGSTOP, which SIGKILL still ends.
  for (const bool stopItself : {false, true}) {
    char pattern[] = "/tmp/helper-deadline-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    TaskProgramRunner runner;
    const auto start = Clock::now();
    auto outcome = runner.run(neverEnding(dir, stopItself), {}, 700ms);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(outcome.timedOut) << stopItself;
    EXPECT_FALSE(outcome.launchError);
    // A program killed at its deadline reports the signal number as its exit status.
    EXPECT_EQ(outcome.exitStatus, SIGKILL);
    EXPECT_EQ(outcome.bytes, "started\n");
    EXPECT_GE(took, 700ms);
    EXPECT_LT(took, 5s) << "the deadline did not hold";
    const pid_t child = readPid(dir / "child");
    const pid_t grandchild = readPid(dir / "grandchild");
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    // With the default flag, this holds only once the runner has reaped the child.
    EXPECT_TRUE(gone(child)) << "the child was not reaped";
    bool grandchildGone = false;
    // The grandchild is reparented when the child dies, and its new parent may not have reaped it
    // yet. So a zombie counts as gone, polled for up to about 2 s.
    for (int i = 0; i < 100 && !grandchildGone; ++i) {
      grandchildGone = gone(grandchild, true);
      if (!grandchildGone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(grandchildGone) << "its process group still runs";
    // Keeps a 1000 s sleep from outliving the test.
    if (!grandchildGone) ::kill(grandchild, SIGKILL);
    fs::remove_all(dir);
  }
}

TEST(ProgramDeadline, AProgramThatEndsInTimeIsNotStopped) {
  TaskProgramRunner runner;
  auto outcome = runner.run("/bin/sh", {"-c", "echo quick; exit 3"}, 10s);
  EXPECT_FALSE(outcome.timedOut);
  // A normal exit reports its own status, unlike the signal number used for a kill.
  EXPECT_EQ(outcome.exitStatus, 3);
  EXPECT_EQ(outcome.bytes, "quick\n");
}

TEST_F(HelperFixture, AToolThatNeverEndsIsRepliedWithinItsDeadline) {
  const std::string stuck = neverEnding(dir, true);
  config.programs[std::string(operation::kCheckDisk)] = {stuck};
  deadlines.check = 800ms;
  // Rebuilds the fixture's tool, while the call below goes to a separate tool built with a runner
  // that really runs programs.
  makeTool();
  HelperEnvironment env;
  env.configuration = config;
  env.logger = logger;
  env.runner = std::make_shared<TaskProgramRunner>();
  // Every disk maps to 8:4, and no device is a system device, so the check is never refused as
  // touching the system disk.
  env.blockDeviceNumber = [](const std::string&) -> std::optional<dev_t> { return makedev(8, 4); };
  env.systemDevices = [] { return std::set<dev_t>{}; };
  env.deadlines = deadlines;
  auto real = std::make_shared<HelperTool>(std::move(env));

  OutputCapture capture;
  const auto start = Clock::now();
  real->checkDiskWithExecutablePath(stuck, "/dev/disk4", capture.reply());
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_TRUE(capture.called);
  EXPECT_EQ(capture.status, kTimedOutStatus);
  ASSERT_TRUE(capture.output);
  // The 800 ms deadline shows as 1 s in the message. The output captured before the kill follows
  // the message.
  EXPECT_EQ(*capture.output, stuck + " did not finish within 1 s and was stopped\nstarted\n");
  EXPECT_TRUE(gone(readPid(dir / "child")));
}

// Fields in order: formatting, checking, mounting and diskutil, uninstalling, and the
// full-disk-access test. The expected list shows this mapping: format and erase take 1h, the check
// 2h, mount, unmount, remount and rename 3min, uninstall 4min, and the access test 5s. Each of the
// nine calls runs exactly one program.
TEST_F(HelperFixture, EachOperationRunsItsProgramWithItsOwnDeadline) {
  deadlines = {1h, 2h, 3min, 4min, 5s};
  makeTool();
  fs::create_directories(dir / "removable/x");
  OutputCapture format, erase, check, mount, unmount, remount, rename;
  tool->formatNTFSDiskWithExecutablePath("/tools/format", "/dev/disk4", "N", format.reply());
  tool->formatDiskWithExecutablePath("/usr/sbin/diskutil", "/dev/disk4", 0, "N", 1, erase.reply());
  tool->checkDiskWithExecutablePath("/tools/check", "/dev/disk4", check.reply());
  tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4", "rw",
                                             (dir / "Volumes/N").string(), mount.reply());
  tool->unmountDiskWithDiskUtilExecutablePath("/usr/sbin/diskutil", "/dev/disk4", unmount.reply());
  tool->mountDiskWithDiskUtilExecutablePath("/usr/sbin/diskutil", "/dev/disk4", remount.reply());
  tool->renameUnmountedVolumeWithDiskUtilExecutablePath("/usr/sbin/diskutil", "/dev/disk4", "M",
                                                        rename.reply());
  tool->uninstallKextAndFileSystem((dir / "removable/x").string(), (dir / "removable/y").string(),
                                   [](std::int32_t) {});
  tool->empiricalTestForFullDiskAccessWithCommand("/bin/cat", {"/tmp/../0/com.apple.nsurlsessiond"},
                                                  [](bool) {});
  std::vector<std::chrono::milliseconds> given;
  for (const auto& call : runner->calls()) given.push_back(call.deadline);
  const std::vector<std::chrono::milliseconds> expected = {1h,   1h,   2h,   3min, 3min,
                                                           3min, 3min, 4min, 5s};
  EXPECT_EQ(given, expected);
}

}  // namespace
}  // namespace helper::test
