// The helper's private test bus.
#include "tests/support/HelperTestBus.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/xpc/BusNames.hpp"
#include "quellon/HelperTestPaths.hpp"
#include "shared/HelperToolProtocol.hpp"
#include "tests/support/LoopImage.hpp"

namespace quellon::testsupport {

using platform::Error;

platform::Result<std::unique_ptr<HelperTestBus>> HelperTestBus::start() {
  // Root is required. The two checks below then fail early and name the missing path, rather than
  // letting dbus-daemon or activation fail later.
  if (::geteuid() != 0) return Error("the helper's test bus needs root");
  if (!std::filesystem::exists(quellon::helper_test::kTestBusConfig))
    return Error(std::string("no test bus configuration at ") +
                 quellon::helper_test::kTestBusConfig);
  if (!std::filesystem::exists(quellon::helper_test::kHelperExecutable))
    return Error(std::string("the helper is not built: ") +
                 quellon::helper_test::kHelperExecutable);
  // With --fork the daemon prints its address and pid, then detaches from
  // the output pipe.
  auto printed = runProgram("dbus-daemon",
                            {std::string("--config-file=") + quellon::helper_test::kTestBusConfig,
                             "--fork", "--print-address=1", "--print-pid=1", "--nosyslog"});
  if (!printed.ok()) return Error("dbus-daemon cannot start: " + printed.error().message);
  std::unique_ptr<HelperTestBus> bus(new HelperTestBus());
  std::istringstream lines(*printed);
  std::string line;
  std::string pid;
  // Of the printed lines, the one with a colon is the bus address and any other non-empty one is
  // the pid; both must be present.
  while (std::getline(lines, line)) {
    if (line.find(':') != std::string::npos)
      bus->address_ = line;
    else if (!line.empty())
      pid = line;
  }
  if (bus->address_.empty() || pid.empty())
    return Error("dbus-daemon gave no address: " + *printed);
  // Setting the address variable in this process's environment is what points its XPC clients at
  // this bus, until the destructor unsets it.
  bus->daemon_ = static_cast<pid_t>(std::stol(pid));
  ::setenv(platform::xpc::kBusAddressVariable, bus->address_.c_str(), 1);
  return bus;
}

std::optional<pid_t> HelperTestBus::helperPid() const {
  // Asks the bus for the pid of the helper's name. busctl prints the signature and then the value,
  // for example u 4321, and only type u is accepted.
  auto owner =
      runProgram("busctl", {"--address=" + address_, "call", "org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", "s", shared::kHelperToolMachServiceName});
  if (!owner.ok()) return std::nullopt;
  std::istringstream in(*owner);
  std::string type;
  long pid = 0;
  if (!(in >> type >> pid) || type != "u") return std::nullopt;
  return static_cast<pid_t>(pid);
}

HelperTestBus::~HelperTestBus() {
  // The helper's pid is looked up before the daemon is stopped, because once the bus is gone
  // nothing can answer the query.
  const auto helper = helperPid();
  if (helper) ::kill(*helper, SIGTERM);
  if (daemon_ > 0) ::kill(daemon_, SIGTERM);
  // The helper leaves when its bus goes; wait for it so that no test leaves it behind.
  for (int i = 0; helper && i < 50 && ::kill(*helper, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After up to fifty checks 100 ms apart, about five seconds, a helper that is still alive is
  // killed outright.
  if (helper && ::kill(*helper, 0) == 0) ::kill(*helper, SIGKILL);
  ::unsetenv(platform::xpc::kBusAddressVariable);
}

}  // namespace quellon::testsupport
