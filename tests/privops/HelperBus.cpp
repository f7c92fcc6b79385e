/*
 * Starts a private dbus-daemon for root-only system tests, points this process's bus-address
 * variable at it, and on destruction stops both the helper it activated and the daemon. start
 * first checks for root, the test bus configuration and the built helper. It then runs dbus-daemon
 * with --fork, so the Task returns once the daemon has printed its address and pid, and parses
 * those two values from standard output. helperPid asks the bus itself, through busctl, which
 * process owns the helper's service name. The destructor asks that question before signalling the
 * daemon, because once the bus is gone it can no longer be answered.
 */
#include "HelperBus.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/foundation/Task.hpp"
#include "platform/xpc/BusNames.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "shared/HelperToolProtocol.hpp"

namespace privops_test {

using platform::Error;

platform::Result<std::unique_ptr<HelperBus>> HelperBus::start() {
  if (::geteuid() != 0) return Error("the helper's bus needs root");
  if (!std::filesystem::exists(quellon::helper_test::kTestBusConfig))
    return Error(std::string("no test bus configuration at ") +
                 quellon::helper_test::kTestBusConfig);
  if (!std::filesystem::exists(quellon::helper_test::kHelperExecutable))
    return Error(std::string("the helper is not built: ") +
                 quellon::helper_test::kHelperExecutable);
  platform::foundation::Task task;
  task.executablePath = "/usr/bin/dbus-daemon";
  // --print-address=1 and --print-pid=1 send both values to file descriptor 1, which is the
  // standard output the Task captures.
  task.arguments = {std::string("--config-file=") + quellon::helper_test::kTestBusConfig, "--fork",
                    "--print-address=1", "--print-pid=1", "--nosyslog"};
  auto ran = task.run();
  if (!ran.ok()) return Error("dbus-daemon cannot start: " + ran.error().message);
  std::unique_ptr<HelperBus> bus(new HelperBus());
  std::istringstream lines(ran->standardOutput);
  std::string line;
  std::string pid;
  // A line containing ':' is taken as the bus address, since addresses have the form
  // transport:key=value. Any other non-empty line is taken as the pid, so the order of the two
  // lines does not matter.
  while (std::getline(lines, line)) {
    if (line.find(':') != std::string::npos)
      bus->address_ = line;
    else if (!line.empty())
      pid = line;
  }
  if (bus->address_.empty() || pid.empty())
    return Error("dbus-daemon gave no address: " + ran->standardOutput + ran->standardError);
  // std::stol throws if the pid line is not a number.
  bus->daemon_ = static_cast<pid_t>(std::stol(pid));
  ::setenv(platform::xpc::kBusAddressVariable, bus->address_.c_str(), 1);
  return bus;
}

std::optional<pid_t> HelperBus::helperPid() const {
  platform::foundation::Task task;
  task.executablePath = "/usr/bin/busctl";
  task.arguments = {"--address=" + address_,
                    "call",
                    "org.freedesktop.DBus",
                    "/org/freedesktop/DBus",
                    "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID",
                    "s",
                    shared::kHelperToolMachServiceName};
  auto ran = task.run();
  // busctl exits non-zero when no process owns the name, for example before the helper has been
  // activated, and that case yields nullopt.
  if (!ran.ok() || ran->terminationStatus != 0) return std::nullopt;
  std::istringstream in(ran->standardOutput);
  std::string type;
  long pid = 0;
  // busctl prints a reply as its type signature followed by the value, for example "u 1234". Any
  // other shape is treated as having no owner.
  if (!(in >> type >> pid) || type != "u") return std::nullopt;
  return static_cast<pid_t>(pid);
}

HelperBus::~HelperBus() {
  // The helper is looked up while the bus is still running; after the daemon has been signalled
  // the lookup could fail.
  const auto helper = helperPid();
  if (helper) ::kill(*helper, SIGTERM);
  if (daemon_ > 0) ::kill(daemon_, SIGTERM);
  // kill with signal 0 only probes whether the process still exists. This loop polls up to 50
  // times at 100 ms, about five seconds, and the helper is sent SIGKILL only if it outlives that
  // wait.
  for (int i = 0; helper && i < 50 && ::kill(*helper, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (helper && ::kill(*helper, 0) == 0) ::kill(*helper, SIGKILL);
  ::unsetenv(platform::xpc::kBusAddressVariable);
}

}  // namespace privops_test
