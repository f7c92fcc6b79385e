// The helper on the machine's own system bus, where polkit decides for
// callers who are not root, call by call, with the action of the operation's
// risk. For the test's length the helper's bus policy and polkit actions are
// installed as a package would install them, and a polkit rule authorises
// the test's user (nobody) for the low-risk action only. Everything is
// removed again afterwards.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/foundation/Task.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "shared/HelperToolProtocol.hpp"
#include "tests/support/Blkid.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"

namespace helper::systemtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace paths = quellon::helper_test;
using quellon::testsupport::blkidValue;
using quellon::testsupport::LoopImage;
using quellon::testsupport::runProgram;

// Where a package installs the helper's files: present means the helper is
// installed, and the test leaves the machine's set-up alone.
const fs::path kInstalledBusPolicy =
    fs::path("/etc/dbus-1/system.d") / (std::string(shared::kHelperToolMachServiceName) + ".conf");
const fs::path kInstalledActions = fs::path("/usr/share/polkit-1/actions") /
                                   (std::string(shared::kHelperToolMachServiceName) + ".policy");
// The test's own copies, under names of their own, so that a run that was
// killed leaves nothing that the next run cannot recognise and replace.
const fs::path kTestBusPolicy = "/etc/dbus-1/system.d/quellon-helper-test.conf";
const fs::path kTestActions = "/usr/share/polkit-1/actions/quellon-helper-test.policy";
const fs::path kTestRule = "/etc/polkit-1/rules.d/10-quellon-helper-test.rules";

platform::Result<platform::foundation::TaskOutput> run(const std::string& program,
                                                       std::vector<std::string> arguments) {
  platform::foundation::Task task;
  task.executablePath = program;
  task.arguments = std::move(arguments);
  task.outputMode = platform::foundation::OutputMode::Merged;
  return task.run();
}

// The probe client as nobody, on the system bus.
platform::Result<platform::foundation::TaskOutput> probeAsNobody(
    std::vector<std::string> arguments = {}) {
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                  QUELLON_TEST_PROBE_CLIENT};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return run("/usr/bin/setpriv", std::move(all));
}

bool systemBusHasOwner(const std::string& name) {
  auto answer =
      runProgram("busctl", {"--system", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameHasOwner", "s", name});
  return answer.ok() && answer->find("b true") != std::string::npos;
}

std::optional<pid_t> systemBusOwnerPid(const std::string& name) {
  auto answer =
      runProgram("busctl", {"--system", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s", name});
  if (!answer.ok()) return std::nullopt;
  std::istringstream in(*answer);
  std::string type;
  long pid = 0;
  if (!(in >> type >> pid) || type != "u") return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool reloadSystemBus() {
  return runProgram("busctl", {"--system", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ReloadConfig"})
      .ok();
}

class HelperOnSystemBus : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    ::unsetenv("QUELLON_XPC_BUS_ADDRESS");
    QUELLON_REQUIRE_SETUP(systemBusHasOwner("org.freedesktop.PolicyKit1"),
                          "polkit is not running on the system bus");
    QUELLON_REQUIRE_SETUP(!fs::exists(kInstalledBusPolicy) && !fs::exists(kInstalledActions),
                          "the helper is installed on this machine");
    // A helper of this build tree left on the bus by a killed run.
    if (auto stale = systemBusOwnerPid(shared::kHelperToolMachServiceName)) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(*stale) + "/exe", ec) ==
          fs::path(paths::kHelperExecutable))
        ::kill(*stale, SIGKILL);
      for (int i = 0; i < 50 && systemBusHasOwner(shared::kHelperToolMachServiceName); ++i)
        std::this_thread::sleep_for(100ms);
    }
    QUELLON_REQUIRE_SETUP(!systemBusHasOwner(shared::kHelperToolMachServiceName),
                          "the helper's name is taken on the system bus");
    installed = true;
    fs::remove(kTestRule);
    fs::copy_file(paths::kBusPolicy, kTestBusPolicy, fs::copy_options::overwrite_existing);
    fs::copy_file(paths::kPolkitActions, kTestActions, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(reloadSystemBus());
    // polkitd reads new action files when their folder changes.
    bool registered = false;
    for (int i = 0; i < 100 && !registered; ++i) {
      auto listed = run("/usr/bin/pkaction", {"--action-id", paths::kPolkitChangeAction});
      auto listedRead = run("/usr/bin/pkaction", {"--action-id", paths::kPolkitReadAction});
      registered = listed.ok() && listed->succeeded() && listedRead.ok() && listedRead->succeeded();
      if (!registered) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(registered) << "polkit did not take up the helper's actions";
    startHelper();
    for (int i = 0; i < 100 && !systemBusHasOwner(shared::kHelperToolMachServiceName); ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(systemBusHasOwner(shared::kHelperToolMachServiceName))
        << "the helper did not take its name: " << helperLog();
  }

  void TearDown() override {
    if (helper > 0) {
      ::kill(helper, SIGTERM);
      ::waitpid(helper, nullptr, 0);
    }
    if (installed) {
      fs::remove(kTestRule);
      fs::remove(kTestActions);
      fs::remove(kTestBusPolicy);
      reloadSystemBus();
    }
    if (!logPath.empty()) fs::remove(logPath);
  }

  // The helper as root with the test configuration, on the system bus
  // (nothing in its environment points it at another bus).
  void startHelper() {
    logPath = fs::temp_directory_path() / ("helper-system-bus-" + std::to_string(::getpid()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string configArgument = paths::kHelperConfig;
    std::string executable = paths::kHelperExecutable;
    std::string flag = "--config";
    char* argv[] = {executable.data(), flag.data(), configArgument.data(), nullptr};
    std::string pathVariable = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {pathVariable.data(), nullptr};
    const int failed = ::posix_spawn(&helper, argv[0], &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) helper = -1;
    ASSERT_GT(helper, 0) << "cannot start " << executable;
  }

  std::string helperLog() const {
    std::ifstream in(logPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A rule that authorises nobody for one action, and polkit's answer once
  // it has read the rule (polkitd reloads its rules when the folder changes).
  bool authoriseNobodyFor(const std::string& action) {
    std::ofstream(kTestRule) << "polkit.addRule(function(action, subject) {\n"
                             << "  if (action.id == \"" << action
                             << "\" && subject.user == \"nobody\") return polkit.Result.YES;\n"
                             << "});\n";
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

  pid_t helper = -1;
  fs::path logPath;
  bool installed = false;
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
