// Checks for the system-test stack.
#include <unistd.h>
#include <cstdlib>

#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"

namespace quellon::testsupport {

// Checks in order of cost and returns the first thing missing: root, the loop control device, the
// system bus socket, then whether busctl reaches udisks2 on that bus.
std::string missingSystemStack() {
  if (::geteuid() != 0) return "the test needs root (loop devices, the system bus)";
  if (::access("/dev/loop-control", F_OK) != 0) return "no /dev/loop-control";
  if (::access("/run/dbus/system_bus_socket", F_OK) != 0) {
    return "no system D-Bus (run scripts/services up)";
  }
  if (!runProgram("busctl", {"--system", "status", "org.freedesktop.UDisks2"}).ok()) {
    return "udisks2 is not on the system bus (run scripts/services up)";
  }
  return {};
}

bool runningInCi() {
  const char* ci = std::getenv("CI");
  // Only the exact value "true" counts; an unset CI or any other value means a local run.
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace quellon::testsupport
