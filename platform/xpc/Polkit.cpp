#include "platform/xpc/Polkit.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include "platform/core/SdbusVariantLock.hpp"

#include <cstdint>
#include <map>
#include <mutex>

namespace platform::xpc {

Result<bool> checkAuthorization(const std::string& uniqueBusName, const std::string& actionId,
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
      details["name"] = sdbus::Variant(uniqueBusName);
      sdbus::Struct<std::string, std::map<std::string, sdbus::Variant>> polkitSubject(
          std::string("system-bus-name"), details);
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
