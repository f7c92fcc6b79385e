#include "platform/diskarb/udisks2/LoopSetup.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/diskarb/Return.hpp"
#include "platform/diskarb/udisks2/Errors.hpp"
#include "platform/diskarb/udisks2/Names.hpp"

namespace platform::diskarb::udisks2 {
namespace {

using Options = std::map<std::string, sdbus::Variant>;

// polkit may wait for the user to authenticate.
constexpr auto kCallTimeout = std::chrono::minutes(2);

bool serviceMissing(const std::string& errorName) {
  return errorName == names::kDBusErrorServiceUnknown ||
         errorName == names::kDBusErrorNameHasNoOwner || errorName == names::kDBusErrorNoServer ||
         errorName == "System.Error.ENOENT" || errorName == "System.Error.ECONNREFUSED";
}

Error errorOf(const sdbus::Error& error, const std::string& what) {
  const std::string name = error.getName();
  if (serviceMissing(name)) {
    return Error(what + ": udisks2 is not running (" + error.getMessage() + ")",
                 kLoopServiceUnavailable);
  }
  const DAReturn status = statusForError(name);
  std::string message = error.getMessage();
  if (status == kDAReturnNotPrivileged) {
    return Error(what + ": not allowed (" + message + ")", status);
  }
  return Error(what + ": " + (message.empty() ? name : message), status);
}

Result<std::unique_ptr<sdbus::IConnection>> systemBus(const std::string& what) {
  try {
    return sdbus::createSystemBusConnection();
  } catch (const sdbus::Error& error) {
    return Error(what + ": no system bus (" + error.getMessage() + ")", kLoopServiceUnavailable);
  }
}

std::string byteString(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

Result<std::string> loopSetup(int fd, const LoopSetupOptions& options) {
  const std::string what = "udisks2 loop setup";
  auto connection = systemBus(what);
  if (!connection) return connection.error();
  try {
    auto manager = sdbus::createProxy(**connection, names::kService, names::kManagerPath);
    auto call = manager->createMethodCall(names::kManager, names::kLoopSetup);
    Options arguments{{"read-only", sdbus::Variant(options.readOnly)},
                      {"no-part-scan", sdbus::Variant(!options.partitionScan)},
                      {"auth.no_user_interaction", sdbus::Variant(!options.allowInteraction)}};
    if (options.offset != 0) arguments.emplace("offset", sdbus::Variant(options.offset));
    if (options.size != 0) arguments.emplace("size", sdbus::Variant(options.size));
    call << sdbus::UnixFd(fd) << arguments;
    auto reply = manager->callMethod(call, kCallTimeout);
    sdbus::ObjectPath path;
    reply >> path;

    // The reply names the loop device's object; its Block.Device is the node.
    auto block = sdbus::createProxy(**connection, names::kService, path);
    const sdbus::Variant device = block->getProperty("Device").onInterface(names::kBlock);
    const std::string node = byteString(device.get<std::vector<std::uint8_t>>());
    if (node.empty()) return Error(what + ": udisks2 named no device for " + path);
    return node;
  } catch (const sdbus::Error& error) {
    return errorOf(error, what);
  }
}

Result<void> loopDelete(const std::string& devicePath) {
  const std::string what = "udisks2 loop delete of " + devicePath;
  const std::string name = std::filesystem::path(devicePath).filename().string();
  if (name.rfind("loop", 0) != 0 || name.find_first_not_of("0123456789", 4) != std::string::npos ||
      name.size() == 4) {
    return Error(what + ": not a loop device", kDAReturnBadArgument);
  }
  auto connection = systemBus(what);
  if (!connection) return connection.error();
  try {
    auto loop = sdbus::createProxy(**connection, names::kService,
                                   std::string(names::kBlockDevicesPrefix) + name);
    auto call = loop->createMethodCall(names::kLoop, names::kDelete);
    call << Options{};
    loop->callMethod(call, kCallTimeout);
    return {};
  } catch (const sdbus::Error& error) {
    return errorOf(error, what);
  }
}

}  // namespace platform::diskarb::udisks2
