#include "platform/security/Authorization.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "tests/security/StandInPkexec.hpp"

namespace platform::security {
namespace {

using quellon::testing::StandInPkexec;

class AuthorizationTest : public ::testing::Test {
 protected:
  void SetUp() override { pkexec.install(); }

  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  AuthorizationRef newAuthorization() {
    AuthorizationRef authorization;
    EXPECT_EQ(AuthorizationCreate(nullptr, kAuthorizationFlagDefaults, &authorization),
              errAuthorizationSuccess);
    return authorization;
  }

  // Waits for the child and returns its exit code, or -1 when it did not exit normally, so a child
  // killed by a signal never matches an expected code.
  static int reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  StandInPkexec pkexec;
};

TEST_F(AuthorizationTest, FindsPkexecFirstOnThePathAndNothingWithoutIt) {
  EXPECT_EQ(pkexecPath(), pkexec.pkexecPath().string());
  EXPECT_TRUE(executeWithPrivilegesAvailable());
  pkexec.uninstall();
  EXPECT_FALSE(executeWithPrivilegesAvailable());
  // Relative PATH entries are never searched.
  ::setenv("PATH", ".:bin", 1);
  // With only "." and "bin" on the PATH, nothing is found, even though a pkexec may exist under a
  // bin directory relative to the current directory.
  EXPECT_FALSE(pkexecPath().has_value());
}

TEST_F(AuthorizationTest, RightsAreCheckedAndFreedReferencesRejected) {
  auto authorization = newAuthorization();
  // The execute right for a tool is granted while pkexec can be found, with the interaction,
  // extend and pre-authorize flags combined.
  EXPECT_EQ(
      AuthorizationCopyRights(authorization, {{kAuthorizationRightExecute, "/bin/sh", 0}},
                              kAuthorizationFlagInteractionAllowed |
                                  kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize),
      errAuthorizationSuccess);
  // Any right other than the execute right is refused.
  EXPECT_EQ(AuthorizationCopyRights(authorization, {{"system.other.right", "", 0}}, 0),
            errAuthorizationDenied);
  // An unknown flag bit is reported as invalid flags even with no rights asked for.
  EXPECT_EQ(AuthorizationCopyRights(authorization, {}, 1u << 20), errAuthorizationInvalidFlags);
  EXPECT_EQ(AuthorizationFree(authorization, 0), errAuthorizationSuccess);
  // Once freed, the reference is rejected by every call, and so is a null one.
  EXPECT_EQ(AuthorizationFree(authorization, 0), errAuthorizationInvalidRef);
  EXPECT_EQ(AuthorizationCopyRights(authorization, {}, 0), errAuthorizationInvalidRef);
  PrivilegedProcess process;
  EXPECT_EQ(AuthorizationExecuteWithPrivileges(authorization, "/bin/true", 0, {}, "/", &process),
            errAuthorizationInvalidRef);
  EXPECT_EQ(AuthorizationExecuteWithPrivileges(nullptr, "/bin/true", 0, {}, "/", &process),
            errAuthorizationInvalidRef);
}

TEST_F(AuthorizationTest, RunsTheToolWithItsArgumentsUntouchedInTheWorkingDirectory) {
  auto authorization = newAuthorization();
  const std::string directory = pkexec.directory().string();
  // Arguments that a shell would split, expand or run must arrive as they are.
  const std::vector<std::string> arguments{
      "-c", "printf '%s|' \"$@\"; pwd", "sh", "a b", "$(touch injected)", "; exit 9", "'q'"};
  PrivilegedProcess process;
  ASSERT_EQ(AuthorizationExecuteWithPrivileges(authorization, "/bin/sh", 0, arguments, directory,
                                               &process),
            errAuthorizationSuccess);
  ASSERT_NE(process.communicationsPipe, nullptr);
  auto output = process.communicationsPipe->readDataToEndOfFile();
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(*output, "a b|$(touch injected)|; exit 9|'q'|" + directory + "\n");
  EXPECT_EQ(reap(process.processIdentifier), 0);
  // No file named injected means the $(...) text was never run by a shell.
  EXPECT_FALSE(std::filesystem::exists(pkexec.directory() / "injected"));

  // pkexec was asked to run the launcher, which was given the directory,
  // the tool and the arguments as separate words.
  const auto seen = pkexec.lastArguments();
  // The launcher is a /bin/sh -c script; the directory, tool and arguments follow it as further
  // words, so at least five words are expected.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0], "/bin/sh");
  EXPECT_EQ(seen[1], "-c");
}

TEST_F(AuthorizationTest, TheToolReadsItsInputFromThePipe) {
  auto authorization = newAuthorization();
  PrivilegedProcess process;
  ASSERT_EQ(
      AuthorizationExecuteWithPrivileges(authorization, "/bin/sh", 0,
                                         {"-c", "read line; echo \"got $line\""}, "/", &process),
      errAuthorizationSuccess);
  // The pipe carries data both ways: the line written here reaches the tool's read, and its echo
  // comes back until end of file.
  ASSERT_TRUE(process.communicationsPipe->writeData("hello\n").ok());
  auto output = process.communicationsPipe->readDataToEndOfFile();
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(*output, "got hello\n");
  EXPECT_EQ(reap(process.processIdentifier), 0);
}

TEST_F(AuthorizationTest, MapsTheOutcomesOfPkexecToStatusCodes) {
  struct Case {
    StandInPkexec::Mode mode;
    std::string tool;
    OSStatus expected;
  };
  const Case cases[] = {
      {StandInPkexec::Mode::Dismiss, "/bin/true", errAuthorizationCanceled},
      {StandInPkexec::Mode::Refuse, "/bin/true", errAuthorizationDenied},
      {StandInPkexec::Mode::Run, "/nonexistent/tool", errAuthorizationToolExecuteFailure},
      {StandInPkexec::Mode::Run, "/etc", errAuthorizationToolExecuteFailure},
  };
  for (const auto& c : cases) {
    pkexec.setMode(c.mode);
    PrivilegedProcess process;
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(newAuthorization(), c.tool, 0, {}, "/", &process),
              c.expected)
        << c.tool;
    // A call that fails leaves no pipe behind.
    EXPECT_EQ(process.communicationsPipe, nullptr);
  }
}

// A tool with a polkit action of its own: pkexec is given the tool itself
// (its path is how polkit finds the action), and the dialog's answer arrives
// as pkexec's exit status.
TEST_F(AuthorizationTest, AToolWithItsOwnActionIsGivenToPkexecDirectly) {
  const auto tool = pkexec.directory() / "tool.sh";
  // The tool prints each argument followed by "|" and exits 3, so the test can tell the tool's own
  // status from pkexec's.
  std::ofstream(tool) << "#!/bin/sh\nprintf '%s|' \"$@\"\nexit 3\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  struct Case {
    StandInPkexec::Mode mode;
    int exitStatus;
  };
  // In this mode the dismiss and refuse exits are not turned into error codes: the call succeeds
  // and the status appears only when the process is reaped.
  for (const Case c : {Case{StandInPkexec::Mode::Run, 3},
                       Case{StandInPkexec::Mode::Dismiss, kPkexecDismissedStatus},
                       Case{StandInPkexec::Mode::Refuse, kPkexecNotAuthorizedStatus}}) {
    pkexec.setMode(c.mode);
    PrivilegedProcess process;
    ASSERT_EQ(AuthorizationExecuteWithPrivileges(newAuthorization(), tool.string(),
                                                 kAuthorizationFlagOwnPolkitAction, {"a b"}, "/",
                                                 &process),
              errAuthorizationSuccess);
    ASSERT_NE(process.communicationsPipe, nullptr);
    auto output = process.communicationsPipe->readDataToEndOfFile();
    ASSERT_TRUE(output.ok());
    EXPECT_EQ(reap(process.processIdentifier), c.exitStatus);
    // pkexec receives the tool's path and its arguments directly, with no launcher and no
    // directory word.
    EXPECT_EQ(pkexec.lastArguments(), (std::vector<std::string>{tool.string(), "a b"}));
    // Only Run mode actually runs the tool, so only then is there output to compare.
    if (c.mode == StandInPkexec::Mode::Run) {
      EXPECT_EQ(*output, "a b|");
    }
  }
  // pkexec matches the action by the absolute path; other flags are not ours.
  PrivilegedProcess process;
  // A relative tool path fails in this mode, and any flag other than
  // kAuthorizationFlagOwnPolkitAction makes the flags invalid.
  EXPECT_EQ(
      AuthorizationExecuteWithPrivileges(newAuthorization(), "tool.sh",
                                         kAuthorizationFlagOwnPolkitAction, {}, "/", &process),
      errAuthorizationToolExecuteFailure);
  EXPECT_EQ(
      AuthorizationExecuteWithPrivileges(newAuthorization(), tool.string(),
                                         kAuthorizationFlagOwnPolkitAction | 1u, {}, "/", &process),
      errAuthorizationInvalidFlags);
}

TEST_F(AuthorizationTest, WithoutPkexecTheToolCannotBeRun) {
  auto authorization = newAuthorization();
  pkexec.uninstall();
  // Without pkexec even the execute right is denied, and running a tool reports a tool execute
  // failure rather than a denial.
  EXPECT_EQ(AuthorizationCopyRights(authorization, {{kAuthorizationRightExecute, "/bin/sh", 0}}, 0),
            errAuthorizationDenied);
  PrivilegedProcess process;
  EXPECT_EQ(AuthorizationExecuteWithPrivileges(authorization, "/bin/true", 0, {}, "/", &process),
            errAuthorizationToolExecuteFailure);
}

}  // namespace
}  // namespace platform::security
