/*
 * Maps a service name to D-Bus object paths and interface names, and picks bus addresses from
 * environment variables, treating an unset or empty variable as absent.
 */
#include "platform/xpc/BusNames.hpp"

#include <cstdlib>

namespace platform::xpc {

namespace {
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}
}  // namespace

// Each dot becomes a slash, and any character other than an ASCII letter or digit becomes '_'. For
// example, "com.my-app.Tool" gives "/com/my_app/Tool", and an empty name gives "/".
std::string objectPathForService(std::string_view serviceName) {
  std::string path = "/";
  for (char c : serviceName) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    path += c == '.' ? '/' : (allowed ? c : '_');
  }
  return path;
}

std::string interfaceNameFor(std::string_view serviceName, std::string_view protocolName) {
  std::string name(serviceName);
  name += '.';
  name += protocolName;
  return name;
}

std::optional<std::string> clientBusAddress() { return variable(kBusAddressVariable); }

std::optional<std::string> serviceBusAddress() {
  auto starterType = variable("DBUS_STARTER_BUS_TYPE");
  auto starter = variable("DBUS_STARTER_ADDRESS");
  // The activating bus's address is used unless its type is "system", including when the type
  // variable is unset.
  if (starter && starterType.value_or("") != "system") return starter;
  return variable(kBusAddressVariable);
}

}  // namespace platform::xpc
