#include "platform/xpc/Polkit.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include "platform/core/SdbusVariantLock.hpp"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace platform::xpc {

std::optional<std::uint64_t> processStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold spaces: count
  // fields from the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  for (int index = 3; rest >> field; ++index) {
    if (index == 22) {
      try {
        return std::stoull(field);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

Result<bool> checkAuthorization(const PolkitSubject& subject, const std::string& actionId,
                                bool allowUserInteraction) {
  try {
    auto bus = sdbus::createSystemBusConnection();
    auto authority = sdbus::createProxy(*bus, "org.freedesktop.PolicyKit1",
                                        "/org/freedesktop/PolicyKit1/Authority");
    // The subject holds variants: build the call while holding the
    // process-wide variant lock and release them before the (possibly long,
    // interactive) call, so that other threads are not held up by it.
    auto call =
        authority->createMethodCall("org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
    {
      std::lock_guard lock(sdbusVariantMutex());
      std::map<std::string, sdbus::Variant> details;
      details["pid"] = sdbus::Variant(static_cast<std::uint32_t>(subject.pid));
      details["start-time"] = sdbus::Variant(subject.startTime);
      details["uid"] = sdbus::Variant(static_cast<std::int32_t>(subject.uid));
      sdbus::Struct<std::string, std::map<std::string, sdbus::Variant>> polkitSubject(
          std::string("unix-process"), details);
      const std::map<std::string, std::string> noDetails;
      const std::uint32_t flags = allowUserInteraction ? 1u : 0u;
      call << polkitSubject << actionId << noDetails << flags << std::string();
    }
    auto reply = authority->callMethod(call, UINT64_MAX);
    sdbus::Struct<bool, bool, std::map<std::string, std::string>> result;
    reply >> result;
    return result.get<0>();
  } catch (const sdbus::Error& e) {
    return Error("polkit could not be asked: " + e.getName() + ": " + e.getMessage());
  }
}

}  // namespace platform::xpc
