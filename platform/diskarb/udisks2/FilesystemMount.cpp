/*
 * Mounts and unmounts a file system through udisks2's Filesystem interface on the object of a
 * "/dev/NAME" node, over the system bus, blocking the caller. Both functions resolve the node to
 * its block object, open a connection, then make one call with empty options. Mounting also
 * retries while udisks2 has not yet exposed a Filesystem interface on a fresh device, until the
 * probing deadline. D-Bus errors become Results through requestError, except a file system that
 * never appears.
 */
#include "platform/diskarb/udisks2/FilesystemMount.hpp"

#include <map>
#include <thread>

#include "platform/diskarb/Return.hpp"
#include "platform/diskarb/udisks2/Names.hpp"
#include "platform/diskarb/udisks2/SyncCall.hpp"

namespace platform::diskarb::udisks2 {
namespace {

using Options = std::map<std::string, sdbus::Variant>;

// A mount may wait for polkit and for the file system's own checks.
constexpr auto kCallTimeout = std::chrono::minutes(2);

// The device's object has no Filesystem interface (yet).
bool notProbedYet(const sdbus::Error& error) {
  // The three unknown-member errors all mean udisks2 has not (yet) put a Filesystem interface on
  // the object; any other error is a real failure.
  const std::string name = error.getName();
  return name == names::kDBusErrorUnknownMethod || name == names::kDBusErrorUnknownInterface ||
         name == names::kDBusErrorUnknownObject;
}

}  // namespace

// Loops on the Mount call: a not-probed-yet error is swallowed and retried after 50 ms until
// `probing` has elapsed, then rethrown. Any other error is rethrown at once. With `probing` of
// 1000 ms and calls that fail at once, that is roughly 20 attempts. A zero `probing` gives a
// single attempt.
Result<std::string> mountFilesystem(const std::string& devicePath,
                                    std::chrono::milliseconds probing) {
  const std::string what = "udisks2 mount of " + devicePath;
  auto object = blockObjectPath(devicePath);
  if (!object) return object.error();
  auto connection = systemBusFor(what);
  if (!connection) return connection.error();
  const auto deadline = std::chrono::steady_clock::now() + probing;
  try {
    auto proxy = sdbus::createProxy(**connection, names::kService, *object);
    for (;;) {
      try {
        auto call = proxy->createMethodCall(names::kFilesystem, names::kMount);
        // No mount options, so udisks2 picks the mount point and options; the reply carries the
        // chosen mount point.
        call << Options{};
        auto reply = proxy->callMethod(call, kCallTimeout);
        std::string mountPoint;
        reply >> mountPoint;
        return mountPoint;
      } catch (const sdbus::Error& error) {
        if (!notProbedYet(error) || std::chrono::steady_clock::now() >= deadline) throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } catch (const sdbus::Error& error) {
    // Reached for a rethrown error; a not-probed one now means the deadline passed without a file
    // system, reported as unsupported instead of the raw bus error.
    if (notProbedYet(error)) {
      return Error(what + ": udisks2 found no file system there", kDAReturnUnsupported);
    }
    return requestError(error, what);
  }
}

// Unlike mounting, no probing retry: any bus error goes straight to requestError.
Result<void> unmountFilesystem(const std::string& devicePath) {
  const std::string what = "udisks2 unmount of " + devicePath;
  auto object = blockObjectPath(devicePath);
  if (!object) return object.error();
  auto connection = systemBusFor(what);
  if (!connection) return connection.error();
  try {
    auto proxy = sdbus::createProxy(**connection, names::kService, *object);
    auto call = proxy->createMethodCall(names::kFilesystem, names::kUnmount);
    call << Options{};
    proxy->callMethod(call, kCallTimeout);
    return {};
  } catch (const sdbus::Error& error) {
    return requestError(error, what);
  }
}

}  // namespace platform::diskarb::udisks2
