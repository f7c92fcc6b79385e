// The helper on the machine's own system bus, where polkit decides for
// callers who are not root, call by call, with the action of the operation's
// risk. For the test's length the helper's bus policy and polkit actions are
// installed as a package would install them, and a polkit rule authorises
// the test's user (nobody) for the low-risk action only. Everything is
// removed again afterwards.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/foundation/Task.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "shared/HelperToolProtocol.hpp"
#include "tests/support/Blkid.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/StagedCopy.hpp"
#include "tests/support/SystemBusHelper.hpp"
#include "tests/support/SystemStack.hpp"

namespace helper::systemtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace paths = quellon::helper_test;
using quellon::testsupport::blkidValue;
using quellon::testsupport::LoopImage;
using quellon::testsupport::runProgram;
using quellon::testsupport::SystemBusHelper;

platform::Result<platform::foundation::TaskOutput> run(const std::string& program,
                                                       std::vector<std::string> arguments) {
  platform::foundation::Task task;
  task.executablePath = program;
  task.arguments = std::move(arguments);
  task.outputMode = platform::foundation::OutputMode::Merged;
  task.currentDirectory = "/";  // one every user may enter
  return task.run();
}

class HelperOnSystemBus : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    ::unsetenv("QUELLON_XPC_BUS_ADDRESS");
    auto started = SystemBusHelper::start();
    QUELLON_REQUIRE_SETUP(started.ok(), started.ok() ? "" : started.error().message);
    system_ = std::move(started).value();
    // nobody runs a copy it can reach, wherever the build tree lies.
    auto staged = quellon::testsupport::stageFor(QUELLON_TEST_PROBE_CLIENT, {65534, 65534, {}});
    QUELLON_REQUIRE_SETUP(staged.ok(), staged.ok() ? "" : staged.error().message);
    probe_ = std::move(staged).value();
  }

  // The probe client as nobody, on the system bus.
  platform::Result<platform::foundation::TaskOutput> probeAsNobody(
      std::vector<std::string> arguments = {}) const {
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                    probe_->path().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run("/usr/bin/setpriv", std::move(all));
  }

  std::string helperLog() const { return system_->helperLog(); }

  // A rule that authorises nobody for one action, and polkit's answer once
  // it has read the rule (polkitd reloads its rules when the folder changes).
  bool authoriseNobodyFor(const std::string& action) {
    system_->writeRule("polkit.addRule(function(action, subject) {\n  if (action.id == \"" +
                       action +
                       "\" && subject.user == \"nobody\") return polkit.Result.YES;\n});\n");
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
      if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) ::pause();
      ::_exit(1);
    }
    bool authorised = false;
    for (int i = 0; i < 100 && !authorised; ++i) {
      std::this_thread::sleep_for(100ms);
      auto checked =
          run("/usr/bin/pkcheck", {"--action-id", action, "--process", std::to_string(sleeper)});
      authorised = checked.ok() && checked->succeeded();
    }
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    return authorised;
  }

  std::unique_ptr<SystemBusHelper> system_;
  std::unique_ptr<quellon::testsupport::StagedCopy> probe_;
};

TEST_F(HelperOnSystemBus, ACallerAuthorisedToReadStateReadsTheVersionButCannotFormat) {
  auto disk = LoopImage::withFileSystem({"ntfs", "Keep"}, 48 * LoopImage::kMiB);
  QUELLON_REQUIRE_SETUP(disk.ok(), disk.ok() ? "" : disk.error().message);
  const std::string device = (*disk)->device();
  const std::vector<std::string> format = {"format", paths::kNtfsFormatter, device, "Wiped"};

  // Root is served without polkit.
  auto asRoot = run(QUELLON_TEST_PROBE_CLIENT, {});
  ASSERT_TRUE(asRoot.ok()) << asRoot.error().message;
  EXPECT_EQ(asRoot->terminationStatus, 0) << asRoot->standardOutput << helperLog();

  // Without a rule polkit wants an administrator, whom nobody can bring:
  // not even the version.
  auto unauthorised = probeAsNobody(format);
  ASSERT_TRUE(unauthorised.ok()) << unauthorised.error().message;
  EXPECT_EQ(unauthorised->terminationStatus, 3) << unauthorised->standardOutput << helperLog();
  EXPECT_NE(unauthorised->standardOutput.find("AccessDenied"), std::string::npos)
      << unauthorised->standardOutput;
  EXPECT_EQ(unauthorised->standardOutput.find("version"), std::string::npos)
      << unauthorised->standardOutput;

  ASSERT_TRUE(authoriseNobodyFor(paths::kPolkitReadAction))
      << "polkit did not take up the test's rule";
  auto readOnly = probeAsNobody(format);
  ASSERT_TRUE(readOnly.ok()) << readOnly.error().message;
  const std::string& said = readOnly->standardOutput;
  EXPECT_NE(said.find("version " + std::string(QUELLON_TEST_HELPER_VERSION)), std::string::npos)
      << said << helperLog();
  EXPECT_EQ(readOnly->terminationStatus, 3) << said << helperLog();
  EXPECT_NE(said.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << said;
  EXPECT_NE(said.find(paths::kPolkitChangeAction), std::string::npos) << said;
  EXPECT_EQ(said.find("format "), std::string::npos) << "the format was answered: " << said;
  // Nothing ran: the volume is the one the test made.
  EXPECT_EQ(blkidValue(device, "TYPE"), "ntfs");
  EXPECT_EQ(blkidValue(device, "LABEL"), "Keep");
}

}  // namespace
}  // namespace helper::systemtest
