/*
 * Runs the helper built in this tree as root on the machine's system bus for one test, so that
 * polkit decides for callers who are not root. start first checks that polkit owns its bus name
 * and that no packaged helper is installed. It then clears away a helper of this tree left by a
 * killed run and calls writeConfiguration, install and startHelper in that order, stopping at the
 * first Error. The object records what each step set up (the child's pid, the installed flag, the
 * log file, the configuration folder), and the destructor undoes just those. All talk with the bus
 * and polkit goes through busctl and pkaction run by runProgram.
 */
#include "tests/support/SystemBusHelper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/plist/File.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "shared/HelperToolProtocol.hpp"
#include "tests/support/LoopImage.hpp"

namespace quellon::testsupport {

namespace {

namespace fs = std::filesystem;
namespace paths = quellon::helper_test;
using namespace std::chrono_literals;

// Where a package installs the helper's files: present means the helper is
// installed, and the test leaves the machine's set-up alone.
const fs::path kInstalledBusPolicy =
    fs::path("/etc/dbus-1/system.d") / (std::string(shared::kHelperToolMachServiceName) + ".conf");
const fs::path kInstalledActions = fs::path("/usr/share/polkit-1/actions") /
                                   (std::string(shared::kHelperToolMachServiceName) + ".policy");
// Test-named copies of the bus policy and action files, so files left by a killed run are
// overwritten by the next install and removed by these same names.
const fs::path kTestBusPolicy = "/etc/dbus-1/system.d/quellon-helper-test.conf";
const fs::path kTestActions = "/usr/share/polkit-1/actions/quellon-helper-test.policy";

// Asks the bus driver which process owns `name`. busctl prints the reply as signature and value,
// for example "u 1234", which reads as type "u" and pid 1234. A failed call, another signature or
// an unreadable number gives nullopt.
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

// Has the bus daemon reread its policy files, so that the copied policy, or its removal, takes
// effect without restarting the bus.
bool reloadSystemBus() {
  return runProgram("busctl", {"--system", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ReloadConfig"})
      .ok();
}

// pkaction succeeds only for an action id that polkitd has registered, so this tells whether the
// copied action file was taken up.
bool actionKnown(const std::string& action) {
  return runProgram("/usr/bin/pkaction", {"--action-id", action}).ok();
}

}  // namespace

const fs::path SystemBusHelper::kRule = "/etc/polkit-1/rules.d/10-quellon-helper-test.rules";

// busctl prints the boolean reply as "b true" or "b false"; a failed call counts as no owner.
bool systemBusHasOwner(const std::string& name) {
  auto answer =
      runProgram("busctl", {"--system", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameHasOwner", "s", name});
  return answer.ok() && answer->find("b true") != std::string::npos;
}

platform::Result<std::unique_ptr<SystemBusHelper>> SystemBusHelper::start(
    const std::map<std::string, std::string>& configuration) {
  // Both refusals come before anything is written or killed, so a start refused here leaves the
  // machine as it was.
  if (!systemBusHasOwner("org.freedesktop.PolicyKit1"))
    return platform::Error("polkit is not running on the system bus");
  if (fs::exists(kInstalledBusPolicy) || fs::exists(kInstalledActions))
    return platform::Error("the helper is installed on this machine");
  // A helper of this build tree left on the bus by a killed run.
  if (auto stale = systemBusOwnerPid(shared::kHelperToolMachServiceName)) {
    std::error_code ec;
    // Only a process whose /proc exe link is this tree's helper executable is killed; any other
    // owner of the name is left alone, and start then fails below.
    if (fs::read_symlink("/proc/" + std::to_string(*stale) + "/exe", ec) ==
        fs::path(paths::kHelperExecutable))
      ::kill(*stale, SIGKILL);
    // Waits up to 50 × 100 ms, about five seconds, for the bus to drop the dead helper's name.
    for (int i = 0; i < 50 && systemBusHasOwner(shared::kHelperToolMachServiceName); ++i)
      std::this_thread::sleep_for(100ms);
  }
  if (systemBusHasOwner(shared::kHelperToolMachServiceName))
    return platform::Error("the helper's name is taken on the system bus");
  // From here on, a failing step returns its Error and drops the unique_ptr, whose destructor
  // removes whatever the earlier steps set up.
  std::unique_ptr<SystemBusHelper> helper(new SystemBusHelper);
  if (auto written = helper->writeConfiguration(configuration); !written.ok())
    return written.error();
  if (auto installed = helper->install(); !installed.ok()) return installed.error();
  if (auto started = helper->startHelper(); !started.ok()) return started.error();
  return helper;
}

platform::Result<void> SystemBusHelper::install() {
  // Set before the first file is touched, so the destructor removes the rule and both copies and
  // reloads the bus even when the install only partly succeeded.
  installed_ = true;
  std::error_code ec;
  // A rule left by an earlier run would otherwise decide for this test's callers before the test
  // writes its own.
  fs::remove(kRule, ec);
  // The error_code is shared: the actions are copied only if the policy copy succeeded, so ec
  // holds the first failure for the message below.
  fs::copy_file(paths::kBusPolicy, kTestBusPolicy, fs::copy_options::overwrite_existing, ec);
  if (!ec)
    fs::copy_file(paths::kPolkitActions, kTestActions, fs::copy_options::overwrite_existing, ec);
  if (ec)
    return platform::Error("cannot install the helper's bus and polkit files: " + ec.message());
  if (!reloadSystemBus()) return platform::Error("the system bus did not reload its configuration");
  // polkitd reads new action files when their folder changes.
  for (int i = 0; i < 100; ++i) {
    // Polls both action ids up to 100 times, 100 ms apart, about ten seconds, and succeeds as soon
    // as pkaction knows both.
    if (actionKnown(paths::kPolkitChangeAction) && actionKnown(paths::kPolkitReadAction)) return {};
    std::this_thread::sleep_for(100ms);
  }
  return platform::Error("polkit did not take up the helper's actions");
}

platform::Result<void> SystemBusHelper::writeConfiguration(
    const std::map<std::string, std::string>& values) {
  // Starts from the build tree's configuration, which must be a dictionary. Each entry of `values`
  // sets or replaces that key with a string value.
  auto value = platform::plist::readFile(paths::kHelperConfig);
  if (!value.ok()) return value.error();
  auto* entries = value->dictionary();
  if (entries == nullptr) return platform::Error("the helper's configuration is no dictionary");
  for (const auto& [key, text] : values) (*entries)[key] = platform::plist::Value(text);
  // Started by hand, not by activation: a helper that left when idle would
  // not come back for the test's next call.
  (*entries)["IdleExitSeconds"] = platform::plist::Value(std::int64_t{0});
  // mkdtemp replaces the Xs in this buffer with the name it created, so `folder` then holds the
  // real path.
  char folder[] = "/tmp/quellon-helper-config.XXXXXX";  // 0700, root's
  if (::mkdtemp(folder) == nullptr) return platform::Error("no folder for the configuration");
  // Recorded before the file is written, so the destructor removes the folder even when writing
  // fails.
  configurationCopy_ = folder;
  configuration_ = configurationCopy_ / "helper.plist";
  if (auto written = platform::plist::writeFile(configuration_, *value); !written.ok())
    return written.error();
  ::chmod(configuration_.c_str(), 0644);
  return {};
}

// The helper as root with the test configuration, on the system bus
// (nothing in its environment points it at another bus).
platform::Result<void> SystemBusHelper::startHelper() {
  // Named after the test process's pid, so test processes running at once do not share a log; the
  // destructor removes it.
  logPath_ = fs::temp_directory_path() / ("helper-system-bus-" + std::to_string(::getpid()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard error (descriptor 2) goes to this log, truncated and readable by its
  // owner only; helperLog reads it back.
  posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string configArgument = configuration_.string();
  std::string executable = paths::kHelperExecutable;
  std::string flag = "--config";
  // argv and envp point into these local strings, which outlive the posix_spawn call that uses
  // them.
  char* argv[] = {executable.data(), flag.data(), configArgument.data(), nullptr};
  std::string pathVariable = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* envp[] = {pathVariable.data(), nullptr};
  // posix_spawn returns an error number instead of setting errno. On failure helper_ goes back to
  // -1 so the destructor sends no signal.
  const int failed = ::posix_spawn(&helper_, argv[0], &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    helper_ = -1;
    return platform::Error("cannot start " + executable);
  }
  // Waits up to 100 × 100 ms for the helper to claim its name; if it never does, its standard
  // error goes into the Error to show why.
  for (int i = 0; i < 100 && !systemBusHasOwner(shared::kHelperToolMachServiceName); ++i)
    std::this_thread::sleep_for(100ms);
  if (!systemBusHasOwner(shared::kHelperToolMachServiceName))
    return platform::Error("the helper did not take its name: " + helperLog());
  return {};
}

SystemBusHelper::~SystemBusHelper() {
  // SIGTERM followed by a blocking waitpid reaps the child before its files are removed.
  if (helper_ > 0) {
    ::kill(helper_, SIGTERM);
    ::waitpid(helper_, nullptr, 0);
  }
  // Removes by fixed name whatever install may have placed, ignoring missing files, then reloads
  // the bus so the test policy stops applying.
  if (installed_) {
    std::error_code ec;
    fs::remove(kRule, ec);
    fs::remove(kTestActions, ec);
    fs::remove(kTestBusPolicy, ec);
    reloadSystemBus();
  }
  std::error_code ec;
  // Each path stays empty unless its step got that far, so only what was made is removed.
  if (!logPath_.empty()) fs::remove(logPath_, ec);
  if (!configurationCopy_.empty()) fs::remove_all(configurationCopy_, ec);
}

// Each call replaces the whole rule file with `javascript`.
void SystemBusHelper::writeRule(const std::string& javascript) const {
  std::ofstream(kRule) << javascript;
}

std::string SystemBusHelper::helperLog() const {
  // Reads the whole log; if it cannot be opened, the result is empty.
  std::ifstream in(logPath_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quellon::testsupport
