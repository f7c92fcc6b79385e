// Each program runs only for the operations it is bound to, the access test
// only as one of its configured command lines, and the installed-driver
// filter looks only at configured paths; the configuration that carries
// these bindings, as read and as the build writes it.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/plist/File.hpp"
#include "tests/helper/HelperFixture.hpp"

namespace helper::test {
namespace {

// One case of a program asked for an operation it is not bound to. name becomes the test's name,
// call invokes the operation with the program and the secret path, and program is the path passed.
struct Misbound {
  const char* name;
  // The secret path goes where the operation takes a name or other string, so that a program such
  // as /bin/cat, if it ran, would receive it.
  std::function<void(HelperTool&, const std::string& program, const std::string& secret,
                     shared::HelperToolProtocol::OutputReply)>
      call;
  std::string program;
};

class ProgramsOutsideTheirOperation : public HelperFixture,
                                      public ::testing::WithParamInterface<Misbound> {};

// The refusal must come before any run. The runner records no call, the reply still arrives with
// kRefusedStatus, and its text names the program without any of the file's contents.
TEST_P(ProgramsOutsideTheirOperation, AreRefusedWithoutRunning) {
  // A root-only file that /bin/cat would read into the reply if it ran.
  const std::string secret = (dir / "root-only").string();
  writeFile(secret, "secret contents\n");
  OutputCapture capture;
  GetParam().call(*tool, GetParam().program, secret, capture.reply());
  // The message reads calls()[0] only when the expectation fails, that is when the list is not
  // empty.
  EXPECT_TRUE(runner->calls().empty()) << "ran " << runner->calls()[0].program;
  ASSERT_TRUE(capture.called);
  EXPECT_EQ(capture.status, kRefusedStatus);
  ASSERT_TRUE(capture.output.has_value());
  EXPECT_EQ(capture.output->find("secret contents"), std::string::npos);
  EXPECT_NE(capture.output->find("refused program \"" + GetParam().program + "\": not bound to"),
            std::string::npos)
      << *capture.output;
}

// Each row pairs an operation with a program it is not bound to. cat is tried for format, rename
// and check. The checker and formatter are swapped, and the formatter is tried for the erase.
// diskutil is tried for the NTFS mount and the mount tool for the diskutil mount. The last lambda
// turns each row's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramsOutsideTheirOperation,
    ::testing::Values(
        Misbound{"catAsFormatter",
                 [](HelperTool& subject, const std::string& p, const std::string& s, auto r) {
                   subject.formatNTFSDiskWithExecutablePath(p, "/dev/disk2", s, r);
                 },
                 "/bin/cat"},
        Misbound{"catForRename",
                 [](HelperTool& subject, const std::string& p, const std::string& s, auto r) {
                   subject.renameUnmountedVolumeWithDiskUtilExecutablePath(p, "/dev/disk2", s, r);
                 },
                 "/bin/cat"},
        Misbound{"catAsChecker",
                 [](HelperTool& subject, const std::string& p, const std::string&, auto r) {
                   subject.checkDiskWithExecutablePath(p, "/dev/disk2", r);
                 },
                 "/bin/cat"},
        Misbound{"checkerAsFormatter",
                 [](HelperTool& subject, const std::string& p, const std::string& s, auto r) {
                   subject.formatNTFSDiskWithExecutablePath(p, "/dev/disk2", s, r);
                 },
                 "/tools/check"},
        Misbound{"formatterAsChecker",
                 [](HelperTool& subject, const std::string& p, const std::string&, auto r) {
                   subject.checkDiskWithExecutablePath(p, "/dev/disk2", r);
                 },
                 "/tools/format"},
        Misbound{"formatterForErase",
                 [](HelperTool& subject, const std::string& p, const std::string& s, auto r) {
                   subject.formatDiskWithExecutablePath(p, "/dev/disk2", 0, s, 0, r);
                 },
                 "/tools/format"},
        Misbound{"diskutilAsNtfsMountTool",
                 [](HelperTool& subject, const std::string& p, const std::string&, auto r) {
                   subject.mountDiskWithMountNTFSExecutablePath(p, "/dev/disk2", "rw", "/Volumes/x",
                                                                r);
                 },
                 "/usr/sbin/diskutil"},
        Misbound{"mountToolForDiskutilMount",
                 [](HelperTool& subject, const std::string& p, const std::string&, auto r) {
                   subject.mountDiskWithDiskUtilExecutablePath(p, "/dev/disk2", r);
                 },
                 "/tools/mount"}),
    [](const auto& param) { return std::string(param.param.name); });

// diskutil is bound to both unmount and rename. Each call runs it once and replies with status 0,
// two runs in all.
TEST_F(HelperFixture, AProgramBoundToSeveralOperationsRunsForEachOfThem) {
  OutputCapture unmount, rename;
  tool->unmountDiskWithDiskUtilExecutablePath("/usr/sbin/diskutil", "/dev/disk2", unmount.reply());
  tool->renameUnmountedVolumeWithDiskUtilExecutablePath("/usr/sbin/diskutil", "/dev/disk2", "N",
                                                        rename.reply());
  EXPECT_EQ(unmount.status, 0);
  EXPECT_EQ(rename.status, 0);
  EXPECT_EQ(runner->calls().size(), 2u);
}

// Only a command line equal to a configured one runs. /0/com.apple.nsurlsessiond names the same
// file as /tmp/../0/com.apple.nsurlsessiond, yet that spelling is refused. So are an extra
// argument, no argument, and the right argument under another program.
TEST_F(HelperFixture, TheAccessTestRunsOnlyItsConfiguredCommandLines) {
  struct Row {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
  };
  const std::string secret = (dir / "root-only").string();
  writeFile(secret, "x");
  const std::vector<Row> refused = {
      {"otherPath", "/bin/cat", {secret}},
      {"probeAndMore", "/bin/cat", {"/tmp/../0/com.apple.nsurlsessiond", secret}},
      {"noArguments", "/bin/cat", {}},
      {"probeSpelledOtherwise", "/bin/cat", {"/0/com.apple.nsurlsessiond"}},
      {"otherProgram", "/usr/bin/false", {"/tmp/../0/com.apple.nsurlsessiond"}},
      {"formatterAsTest", "/tools/format", {"/tmp/../0/com.apple.nsurlsessiond"}},
  };
  for (const auto& row : refused) {
    // The answer is set again for each row, so any refused line that did run would have made
    // granted true and failed its row.
    answer = [](const ScriptedProgramRunner::Call&) {
      return ProgramOutcome{std::nullopt, "", 1};  // would say "granted"
    };
    std::optional<bool> granted;
    tool->empiricalTestForFullDiskAccessWithCommand(row.program, row.arguments,
                                                    [&](bool g) { granted = g; });
    // The refusal shows twice: granted is false although the scripted run would have said true,
    // and the runner has no call.
    EXPECT_EQ(granted, false) << row.name;
    EXPECT_TRUE(runner->calls().empty()) << row.name;
  }
  // The log quotes the refused program and says its command line is not in the configuration.
  EXPECT_TRUE(
      logger->contains("empiricalTestForFullDiskAccess: refused access test \"/bin/cat\": "
                       "not a command line named in the helper's configuration"));

  // The loop's answer still gives exit status 1, so this run of the configured line, the one
  // runner call, yields true.
  std::optional<bool> granted;
  tool->empiricalTestForFullDiskAccessWithCommand("/bin/cat", {"/tmp/../0/com.apple.nsurlsessiond"},
                                                  [&](bool g) { granted = g; });
  EXPECT_EQ(granted, true);
  ASSERT_EQ(runner->calls().size(), 1u);
  EXPECT_EQ(runner->calls()[0].program, "/bin/cat");
}

// Only paths that are both configured and existing come back, in the order of the request. a, b
// and c are configured, but b is never written. So the request c, unlisted, b, a, x/../a yields c
// then a. unlisted exists but is refused and logged, and x/../a, another spelling of a, is not in
// the answer.
TEST_F(HelperFixture, TheDriverFilterAnswersOnlyForConfiguredPathsInOrder) {
  writeFile(dir / "a", "");
  writeFile(dir / "c", "");
  writeFile(dir / "unlisted", "");
  config.installedDriverPaths = {(dir / "a").string(), (dir / "b").string(), (dir / "c").string()};
  makeTool();
  std::optional<std::vector<std::string>> existing;
  tool->checkFilterInstalledFSDriversWithList(
      {(dir / "c").string(), (dir / "unlisted").string(), (dir / "b").string(),
       (dir / "a").string(), (dir / "x/../a").string()},
      [&](std::vector<std::string> e) { existing = std::move(e); });
  EXPECT_EQ(existing, (std::vector<std::string>{(dir / "c").string(), (dir / "a").string()}));
  EXPECT_TRUE(logger->contains("checkFilterInstalledFSDriversWithList: refused \"" +
                               (dir / "unlisted").string() +
                               "\": not a driver path named in the helper's configuration"));
  // An empty request gets an empty answer. The assignment replaces the earlier result, so it
  // cannot linger in existing.
  tool->checkFilterInstalledFSDriversWithList({},
                                              [&](std::vector<std::string> e) { existing = e; });
  EXPECT_EQ(existing, std::vector<std::string>{});
}

// A parse failure is recorded without stopping the test, and an empty Value is returned for
// fromValue to read.
platform::plist::Value parse(const std::string& xml) {
  auto value = platform::plist::parse(xml);
  EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error().message);
  return value.ok() ? *value : platform::plist::Value();
}

// Malformed entries are skipped rather than failing the whole file. These are the integer in the
// check's program array, the bogus key whose value is a string, the access test without Arguments
// and the bare string among the tests.
TEST(HelperConfiguration, ReadsTheBindingsAndSkipsMalformedEntries) {
  const auto c = HelperConfiguration::fromValue(parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>AllowedPrograms</key><array><string>/bin/cat</string></array>
  <key>Programs</key><dict>
    <key>checkDiskWithExecutablePath:forDiskIdentifier:reply:</key>
    <array><string>/usr/bin/ntfsfix</string><integer>3</integer></array>
    <key>bogus</key><string>/bin/sh</string>
  </dict>
  <key>FullDiskAccessTests</key><array>
    <dict><key>Program</key><string>/bin/cat</string>
          <key>Arguments</key><array><string>/probe</string></array></dict>
    <dict><key>Program</key><string>/bin/sh</string></dict>
    <string>/bin/true</string>
  </array>
  <key>InstalledDriverPaths</key><array><string>/usr/bin/ntfs-3g</string></array>
</dict></plist>)"));
  // The key is the operation's selector name, which operation::kCheckDisk matches here. The
  // integer next to ntfsfix is dropped.
  EXPECT_EQ(c.programsFor(operation::kCheckDisk), std::vector<std::string>{"/usr/bin/ntfsfix"});
  EXPECT_TRUE(c.programsFor("bogus").empty());
  // The old flat list binds nothing: ntfsfix for the check is all there is.
  std::set<std::string> bound;
  // Gathers every program bound to any operation, so /bin/cat or /bin/sh would show up here if any
  // entry had bound them.
  for (const auto& [op, programs] : c.programs) bound.insert(programs.begin(), programs.end());
  EXPECT_EQ(bound, std::set<std::string>{"/usr/bin/ntfsfix"});
  // Of the three access-test entries only the dict with both Program and Arguments is kept.
  EXPECT_EQ(c.fullDiskAccessTests, (std::vector<CommandLine>{{"/bin/cat", {"/probe"}}}));
  EXPECT_EQ(c.installedDriverPaths, std::vector<std::string>{"/usr/bin/ntfs-3g"});
}

// Reads the configuration file the build installs. Binding cat or sh, sharing a program between
// unrelated operations or widening the access test would fail here.
TEST(HelperConfiguration, TheInstalledConfigurationBindsEachProgramToItsOwnOperations) {
  auto value = platform::plist::readFile(QUELLON_TEST_INSTALLED_HELPER_CONFIG);
  ASSERT_TRUE(value.ok()) << value.error().message;
  const auto c = HelperConfiguration::fromValue(*value);
  // Which operations may run each program.
  std::map<std::string, std::set<std::string>> operationsOf;
  // Inverts operation-to-programs into program-to-operations. Each set made here holds at least
  // one operation, so *ops.begin() in the message below is valid.
  for (const auto& [op, programs] : c.programs)
    for (const auto& program : programs) operationsOf[program].insert(op);
  for (const auto& [program, ops] : operationsOf) {
    EXPECT_NE(program, "/bin/cat") << "cat is bound to " << *ops.begin();
    EXPECT_NE(program, "/bin/sh");
  }
  // Each of the seven operations must have exactly one program, which the at(0) reads below rely
  // on.
  for (auto op :
       {operation::kCheckDisk, operation::kFormatNtfs, operation::kEraseDisk, operation::kMountNtfs,
        operation::kDiskutilUnmount, operation::kDiskutilMount, operation::kDiskutilRename})
    EXPECT_EQ(c.programsFor(op).size(), 1u) << op;
  const std::string formatter = c.programsFor(operation::kFormatNtfs).at(0);
  const std::string checker = c.programsFor(operation::kCheckDisk).at(0);
  const std::string diskutil = c.programsFor(operation::kDiskutilRename).at(0);
  // The formatter and the checker each serve only their own operation, while diskutil serves
  // exactly erase, unmount, mount and rename. Equal sets also mean no two of these three programs
  // are the same path.
  EXPECT_EQ(operationsOf[formatter], std::set<std::string>{std::string(operation::kFormatNtfs)});
  EXPECT_EQ(operationsOf[checker], std::set<std::string>{std::string(operation::kCheckDisk)});
  EXPECT_EQ(operationsOf[diskutil],
            (std::set<std::string>{
                std::string(operation::kEraseDisk), std::string(operation::kDiskutilUnmount),
                std::string(operation::kDiskutilMount), std::string(operation::kDiskutilRename)}));
  // The access test is cat on one probe path at a time, and nothing else.
  ASSERT_FALSE(c.fullDiskAccessTests.empty());
  for (const auto& test : c.fullDiskAccessTests) {
    EXPECT_EQ(test.program, "/bin/cat");
    EXPECT_EQ(test.arguments.size(), 1u);
  }
  // At least one driver path must be configured, since the driver filter answers only for
  // configured paths.
  EXPECT_FALSE(c.installedDriverPaths.empty());
}

}  // namespace
}  // namespace helper::test
