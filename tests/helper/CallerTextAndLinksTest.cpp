// What a caller can learn or leave behind through the helper's side
// effects: its text in the log (escaped, capped), the mount log (the
// kernel's lines only for those the kernel would show them to, else the
// results of the caller's own mounts), links (only
// to volumes mounted below the mount root, refused alike whether or not the
// target exists) and reveal (nothing runs).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "helper/Logger.hpp"
#include "helper/MountLog.hpp"
#include "helper/OwnMountResults.hpp"
#include "tests/helper/HelperFixture.hpp"

namespace helper::test {
namespace {

// Each row pairs a caller's text with what the log must show. Control bytes become \n, \r, \t or
// \xNN, and a backslash is doubled, so an escape in the log cannot be faked by the caller. Valid
// non-ASCII bytes pass through unchanged. Text longer than kCallerTextLimit bytes is cut and gets
// a three-byte marker.
TEST(CallerText, ControlCharactersAreEscapedAndLongTextIsCapped) {
  struct Row {
    std::string text;
    std::string logged;
  };
  const std::string limit(kCallerTextLimit, 'a');
  // One byte over the limit, with its last two bytes forming one character. The cut drops that
  // whole character rather than split it, so kCallerTextLimit - 1 bytes remain before the marker.
  const std::string cutUtf8 = std::string(kCallerTextLimit - 1, 'a') + "\xc3\xa9";
  for (const auto& row : std::vector<Row>{
           {"/media/plain path", "/media/plain path"},
           {"a\nb", "a\\nb"},
           {"a\r\n2024 Vantrel-Helper[1]: forged", "a\\r\\n2024 Vantrel-Helper[1]: forged"},
           {"tab\there", "tab\\there"},
           {std::string("nul\0x", 5), "nul\\x00x"},
           {"\x1b[31mred", "\\x1b[31mred"},
           {"del\x7f", "del\\x7f"},
           {"back\\slash", "back\\\\slash"},
           {"caf\xc3\xa9", "caf\xc3\xa9"},
           {limit, limit},
           {limit + "b", limit + "\xe2\x80\xa6"},
           {cutUtf8, std::string(kCallerTextLimit - 1, 'a') + "\xe2\x80\xa6"},
       })
    EXPECT_EQ(callerText(row.text), row.logged) << ::testing::PrintToString(row.text);
}

// A newline in a caller's path must not start a new log line, and 8 MiB arguments must not bloat
// the log.
TEST_F(HelperFixture, ACallersPathCannotForgeALogLineNorFillTheLog) {
  const std::string forged = "/dev/disk9\nVantrel-Helper[1]: refused nothing";
  OutputCapture refused;
  // "/tools/check\nforged" is not the program configured for the check operation, so the call is
  // refused, and the refusal is logged with the program escaped.
  tool->checkDiskWithExecutablePath("/tools/check\nforged", forged, refused.reply());
  // 8 << 20 is 8,388,608 bytes. It is passed 12 times in all, over three rounds of four calls.
  const std::string huge(8 << 20, 'x');
  for (int i = 0; i < 3; ++i) {
    OutputCapture check, mount;
    tool->checkDiskWithExecutablePath(huge, "/dev/disk4", check.reply());
    tool->addLinkPath(huge, huge);
    tool->checkFilterInstalledFSDriversWithList({huge}, [](auto) {});
    tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4", huge + "\n",
                                               (dir / "Volumes/x").string(), mount.reply());
  }
  // None of these calls gets as far as running a program.
  EXPECT_TRUE(runner->calls().empty());
  std::size_t total = 0;
  for (const auto& line : logger->lines()) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // A line may quote up to two capped caller texts plus fixed words, which gives this bound. The
    // substring keeps a failure message short.
    EXPECT_LT(line.size(), 2 * kCallerTextLimit + 200) << line.substr(0, 300);
    total += line.size();
  }
  // Capping keeps the whole log under 16 KiB, although the callers sent about 100 MiB.
  EXPECT_LT(total, 16u * 1024u);
  EXPECT_TRUE(logger->contains(
      "checkDiskWithExecutablePath: refused program \"/tools/check\\nforged\": not bound to "
      "checkDiskWithExecutablePath:forDiskIdentifier:reply: in the helper's configuration"));
}

TEST_F(HelperFixture, ACallerWhoMayNotReadTheKernelLogGetsOnlyTheHelpersOwnMountResults) {
  writeFile(dir / "kmsg",
            "6,1,100,-;ntfs-3g: Mounted /dev/sdz1 of another user\n"
            "3,3,300,-;FUSE: something only root may read\n");
  mayReadKernelLog = false;
  // Every mount the scripted runner runs fails with status 14 and a one-line message.
  answer = [](const ScriptedProgramRunner::Call&) {
    return ProgramOutcome{std::nullopt, "Mount is denied because the NTFS volume is hibernated\n",
                          14};
  };
  makeTool();
  // Yields nullopt if the helper never replied.
  auto mountLog = [&] {
    std::optional<std::pair<std::optional<std::string>, std::int32_t>> reply;
    tool->getLatestDiskMountLogsWithReply([&](std::optional<std::string> l, std::int32_t s) {
      reply = {l, s};
    });
    return reply;
  };
  // A caller with no mounts of its own gets an empty text and status 0, not the kernel's lines.
  auto before = mountLog();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->first, std::string());
  EXPECT_EQ(before->second, 0);

  OutputCapture capture;
  tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4", "rw",
                                             (dir / "Volumes/Data").string(), capture.reply());
  auto after = mountLog();
  ASSERT_TRUE(after);
  // The helper's own record of the mount comes first, then the program's output without its
  // trailing newline.
  EXPECT_EQ(after->first, std::string("ntfs mount of /dev/disk4: failed with status 14\n"
                                      "Mount is denied because the NTFS volume is hibernated"));
  EXPECT_EQ(after->second, 0);
  // The kernel's text reaches neither the reply nor the printed log.
  EXPECT_EQ(logger->printed().find("only root"), std::string::npos);

  // Allowed to read it, the caller gets the kernel's lines as before.
  mayReadKernelLog = true;
  // The fixture hands the tool a lambda that reads mayReadKernelLog when called, so this change
  // takes effect without rebuilding the tool. The lines lose their record prefixes and the final
  // newline.
  auto kernel = mountLog();
  ASSERT_TRUE(kernel);
  EXPECT_EQ(kernel->first, std::string("ntfs-3g: Mounted /dev/sdz1 of another user\n"
                                       "FUSE: something only root may read"));

  // Without the driver's kernel side the reply keeps its shape.
  mayReadKernelLog = false;
  writeFile(dir / "filesystems", "nodev\tproc\n");
  makeTool();
  auto noDriver = mountLog();
  ASSERT_TRUE(noDriver);
  EXPECT_EQ(noDriver->first, std::nullopt);
  EXPECT_EQ(noDriver->second, -1);
}

TEST_F(HelperFixture, ACallerGetsTheResultsOfItsOwnMountsOnly) {
  mayReadKernelLog = false;
  // The scripted mount program echoes its third argument, the disk. For /dev/disk4 it prints
  // "ntfs-3g mounted /dev/disk4".
  answer = [](const ScriptedProgramRunner::Call& call) {
    return ProgramOutcome{std::nullopt, "ntfs-3g mounted " + call.arguments.at(2) + "\n", 0};
  };
  makeTool();
  struct Mount {
    uid_t caller;
    std::string disk;
  };
  for (const auto& mount :
       std::vector<Mount>{{1000, "/dev/disk4"}, {1001, "/dev/disk5"}, {1000, "/dev/disk6"}}) {
    callerUid = mount.caller;
    OutputCapture capture;
    // substr(5) drops "/dev/", so /dev/disk4 mounts at Volumes/disk4.
    tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", mount.disk, "rw",
                                               (dir / "Volumes" / mount.disk.substr(5)).string(),
                                               capture.reply());
    ASSERT_EQ(capture.status, 0) << capture.output.value_or("");
  }
  struct Row {
    uid_t caller;
    std::string log;
  };
  // Uid 1000 sees both of its mounts in order. Uid 1002 never mounted and gets an empty string,
  // not nullopt.
  for (const auto& row : std::vector<Row>{
           {1000,
            "ntfs mount of /dev/disk4: mounted\nntfs-3g mounted /dev/disk4\n"
            "ntfs mount of /dev/disk6: mounted\nntfs-3g mounted /dev/disk6"},
           {1001, "ntfs mount of /dev/disk5: mounted\nntfs-3g mounted /dev/disk5"},
           {1002, ""},
       }) {
    callerUid = row.caller;
    std::optional<std::string> log;
    tool->getLatestDiskMountLogsWithReply(
        [&](std::optional<std::string> l, std::int32_t) { log = std::move(l); });
    EXPECT_EQ(log, row.log) << "uid " << row.caller;
  }
}

TEST(OwnMountResults, NoCallersMountsPushOutAnotherCallersResults) {
  OwnMountResults results;
  // Status 0 with no output is shown as "ntfs mount of /dev/sdb1: mounted".
  results.record(1000, "/dev/sdb1", 0, std::nullopt);
  // Results are kept per caller: 200 failed mounts by uid 1001 still leave uid 1000's single
  // result in place.
  for (int i = 0; i < 200; ++i) results.record(1001, "/dev/sdc1", 1, "busy\n");
  EXPECT_EQ(results.latest(1000, kMountLogBufferSize), "ntfs mount of /dev/sdb1: mounted");
  EXPECT_NE(results.latest(1001, kMountLogBufferSize).find("busy"), std::string::npos);

  // Room for more callers is made by the one who mounted longest ago.
  uid_t next = 2000;
  // After this loop, 1000, 1001 and kMaxCallers - 2 others make exactly kMaxCallers callers, so
  // nothing is dropped yet.
  while (next < 2000 + OwnMountResults::kMaxCallers - 2)
    results.record(next++, "/dev/sdd1", 0, std::nullopt);
  EXPECT_FALSE(results.latest(1000, kMountLogBufferSize).empty());
  // A new caller beyond kMaxCallers evicts uid 1000, whose last mount is the oldest. Uid 1001
  // mounted after it and stays.
  results.record(next, "/dev/sdd1", 0, std::nullopt);
  EXPECT_EQ(results.latest(1000, kMountLogBufferSize), "");
  EXPECT_FALSE(results.latest(1001, kMountLogBufferSize).empty());
  EXPECT_FALSE(results.latest(next, kMountLogBufferSize).empty());
}

// If the refusal differed between an existing and a missing target, the log would tell the caller
// which paths exist.
TEST_F(HelperFixture,
       ALinkTargetThatIsNoVolumeBelowTheMountRootIsRefusedAlikeWhetherOrNotItExists) {
  fs::create_directories(dir / "links");
  fs::create_directories(dir / "Volumes/folder");
  fs::create_directories(dir / "elsewhere");
  struct Row {
    std::string target;
  };
  const std::vector<Row> rows = {
      {(dir / "elsewhere").string()},             // exists, outside the mount root
      {(dir / "no-such-thing").string()},         // missing, outside
      {(dir / "Volumes/folder").string()},        // exists below it, but no mount point
      {(dir / "Volumes/missing").string()},       // missing below it
      {"/etc/shadow"},                            // a file that exists
      {"/etc/no-such-file"},                      // one that does not
      {(dir / "Volumes/../elsewhere").string()},  // not in normal form
  };
  // Each log line, with its target replaced by a placeholder. One element at the end means all
  // refusals read the same.
  std::set<std::string> shapes;
  for (const auto& row : rows) {
    const auto before = logger->lines().size();
    tool->addLinkPath((dir / "links/l").string(), row.target);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "links/l"))) << row.target;
    const auto lines = logger->lines();
    // Each refusal logs exactly one line.
    ASSERT_EQ(lines.size(), before + 1) << row.target;
    std::string shape = lines.back();
    // Replaces the first occurrence only. None of these targets hold control bytes, so each
    // appears in the log as given.
    shape.replace(shape.find(row.target), row.target.size(), "<target>");
    shapes.insert(shape);
  }
  EXPECT_EQ(shapes, (std::set<std::string>{"addLinkPath: refused target \"<target>\": not a "
                                           "volume mounted below the mount root"}));
}

TEST_F(HelperFixture, ALinkIsMadeToAVolumeMountedBelowTheMountRoot) {
  // /proc is a mount point on every machine: with "/" as the mount root it
  // stands for a volume mounted there.
  config.mountRoot = "/";
  makeTool();
  fs::create_directories(dir / "links");
  tool->addLinkPath((dir / "links/proc").string(), "/proc");
  ASSERT_TRUE(fs::is_symlink(dir / "links/proc"));
  EXPECT_EQ(fs::read_symlink(dir / "links/proc"), "/proc");
  tool->addLinkPath((dir / "links/etc").string(), "/etc");  // a folder, no mount point
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "links/etc")));
  // The target is valid, but the link path lies outside every configured link root.
  tool->addLinkPath((dir / "outside").string(), "/proc");  // the link outside its folder
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "outside")));
}

// callerUid is 0 by default. The socket bound below stands in for that caller's session bus.
TEST_F(HelperFixture, RevealRunsNothingForAnyCaller) {
  // Even with the caller's session bus there, root runs no program for it.
  fs::create_directories(dir / "run-user/0");
  const std::string socketPath = (dir / "run-user/0/bus").string();
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed, so a shorter path keeps its terminating nul byte.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  tool->revealFSDir({"/tmp/a b", "/tmp/c\nforged"});
  close(fd);
  EXPECT_TRUE(runner->calls().empty());
  // Only the count of paths is logged, so the path holding a newline never reaches the log.
  EXPECT_EQ(
      logger->lines(),
      std::vector<std::string>{"revealFSDir: 2 paths ignored; the application shows them itself"});
}

}  // namespace
}  // namespace helper::test
