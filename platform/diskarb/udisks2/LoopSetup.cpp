/*
 * Attaches a file to a loop device and detaches one through udisks2 over the system bus, blocking
 * the caller. loopSetup passes an open file descriptor and options to the Manager's LoopSetup and
 * turns the returned object path into a "/dev" node name. loopDelete checks the node name first,
 * then calls Loop.Delete on its block object. Bus errors become Results through requestError.
 */
#include "platform/diskarb/udisks2/LoopSetup.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/diskarb/Return.hpp"
#include "platform/diskarb/udisks2/Names.hpp"
#include "platform/diskarb/udisks2/SyncCall.hpp"

namespace platform::diskarb::udisks2 {
namespace {

using Options = std::map<std::string, sdbus::Variant>;

// polkit may wait for the user to authenticate.
constexpr auto kCallTimeout = std::chrono::minutes(2);

// Strips every trailing NUL of udisks2's byte-string properties, so "/dev/loop3" followed by a 0
// byte gives "/dev/loop3".
std::string byteString(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

// Options map: "no-part-scan" and "auth.no_user_interaction" are the negations of partitionScan
// and allowInteraction. "offset" and "size" are sent only when nonzero, so 0 leaves udisks2's
// default for each. The fd travels as a Unix fd argument, so the caller keeps its own descriptor.
Result<std::string> loopSetup(int fd, const LoopSetupOptions& options) {
  const std::string what = "udisks2 loop setup";
  auto connection = systemBusFor(what);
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
    // (The device exists from here on: a failed lookup must still name it,
    // so that it can be detached.)
    std::string node;
    // Errors in this lookup are swallowed on purpose: the outer catch would return an error and
    // lose the node of a device that already exists.
    try {
      auto block = sdbus::createProxy(**connection, names::kService, path);
      const sdbus::Variant device = block->getProperty("Device").onInterface(names::kBlock);
      node = byteString(device.get<std::vector<std::uint8_t>>());
    } catch (const sdbus::Error&) {
      // Named from its object below.
    }
    // Falls back to the last component of the object path, so an object path ending in "loop3"
    // gives "/dev/loop3".
    if (node.empty()) node = "/dev/" + std::filesystem::path(std::string(path)).filename().string();
    return node;
  } catch (const sdbus::Error& error) {
    return requestError(error, what);
  }
}

Result<void> loopDelete(const std::string& devicePath) {
  const std::string what = "udisks2 loop delete of " + devicePath;
  const std::string name = std::filesystem::path(devicePath).filename().string();
  // Accepts only "loop" followed by one or more digits: "loop12" passes; "loop", "loopa" and
  // "sda1" fail with kDAReturnBadArgument before any bus call is made.
  if (name.rfind("loop", 0) != 0 || name.size() == 4 ||
      name.find_first_not_of("0123456789", 4) != std::string::npos) {
    return Error(what + ": not a loop device", kDAReturnBadArgument);
  }
  auto object = blockObjectPath(devicePath);
  if (!object) return object.error();
  auto connection = systemBusFor(what);
  if (!connection) return connection.error();
  try {
    auto loop = sdbus::createProxy(**connection, names::kService, *object);
    auto call = loop->createMethodCall(names::kLoop, names::kDelete);
    call << Options{};
    // The call's reply carries nothing to read; success is the absence of a thrown error.
    loop->callMethod(call, kCallTimeout);
    return {};
  } catch (const sdbus::Error& error) {
    return requestError(error, what);
  }
}

}  // namespace platform::diskarb::udisks2
