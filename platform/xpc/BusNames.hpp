// How a Mach service and a protocol become D-Bus names, and which bus a
// connection uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::xpc {

// "com.example.Tool" -> "/com/example/Tool".
std::string objectPathForService(std::string_view serviceName);
// "com.example.Tool" + "ToolProtocol" -> "com.example.Tool.ToolProtocol".
std::string interfaceNameFor(std::string_view serviceName, std::string_view protocolName);

// The environment variable that points clients (and a service started by
// hand) at another bus than the system bus, for example a test bus.
inline constexpr const char* kBusAddressVariable = "QUELLON_XPC_BUS_ADDRESS";

// The bus address a client uses: the variable's value, or none for the
// system bus.
std::optional<std::string> clientBusAddress();
// The bus address a service uses: the bus that activated it (when that is
// not the system bus), else the variable's value, else none (system bus).
std::optional<std::string> serviceBusAddress();

}  // namespace platform::xpc
