/*
 * Shared pieces of the one-shot udisks2 calls. systemBusFor opens a private system bus connection,
 * blockObjectPath turns "/dev/NAME" into that device's udisks2 object path, and requestError reads
 * a failed call's sdbus::Error. That reading keeps "no udisks2 to ask" (kLoopServiceUnavailable,
 * so the caller can fall back) apart from polkit refusals and other udisks2 failures. A caller
 * opens a bus, builds the path, makes its call, and passes any caught error through requestError.
 */
#include "platform/diskarb/udisks2/SyncCall.hpp"

#include <algorithm>

#include "platform/diskarb/Return.hpp"
#include "platform/diskarb/udisks2/Errors.hpp"
#include "platform/diskarb/udisks2/LoopSetup.hpp"
#include "platform/diskarb/udisks2/Names.hpp"

namespace platform::diskarb::udisks2 {
namespace {

// True when nothing owns udisks2's name or the bus cannot be reached; the two System.Error names
// are errno-style errors for a missing or refusing socket.
bool serviceMissing(const std::string& errorName) {
  return errorName == names::kDBusErrorServiceUnknown ||
         errorName == names::kDBusErrorNameHasNoOwner || errorName == names::kDBusErrorNoServer ||
         errorName == "System.Error.ENOENT" || errorName == "System.Error.ECONNREFUSED";
}

}  // namespace

Result<std::unique_ptr<sdbus::IConnection>> systemBusFor(const std::string& what) {
  try {
    return sdbus::createSystemBusConnection();
  } catch (const sdbus::Error& error) {
    return Error(what + ": no system bus (" + error.getMessage() + ")", kLoopServiceUnavailable);
  }
}

Error requestError(const sdbus::Error& error, const std::string& what) {
  const std::string name = error.getName();
  // Checked first, so a missing service is never reported as a udisks2 status.
  if (serviceMissing(name)) {
    return Error(what + ": udisks2 is not running (" + error.getMessage() + ")",
                 kLoopServiceUnavailable);
  }
  const DAReturn status = statusForError(name);
  const std::string message = error.getMessage();
  if (status == kDAReturnNotPrivileged) {
    return Error(what + ": not allowed (" + message + ")", status);
  }
  // An error without a message falls back to its D-Bus name.
  return Error(what + ": " + (message.empty() ? name : message), status);
}

// E.g. "/dev/loop0" gives "/org/freedesktop/UDisks2/block_devices/loop0". "loop0" (no "/dev/") and
// "/dev/mapper/x" are refused, as is any name with an upper-case letter, '-' or '_'.
Result<std::string> blockObjectPath(const std::string& devicePath) {
  const std::string prefix = "/dev/";
  const std::string name =
      devicePath.rfind(prefix, 0) == 0 ? devicePath.substr(prefix.size()) : std::string();
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  if (!plain)
    return Error(devicePath + ": not a device udisks2 names plainly", kDAReturnBadArgument);
  return std::string(names::kBlockDevicesPrefix) + name;
}

}  // namespace platform::diskarb::udisks2
