#include <filesystem>

#include "tools/hdiutil/LoopDevice.hpp"
#include "tools/hdiutil/MountTable.hpp"
#include "tools/hdiutil/Output.hpp"
#include "tools/hdiutil/Verbs.hpp"

namespace tools::hdiutil {
namespace fs = std::filesystem;

platform::Result<void> runDetach(const Command& command) {
  const fs::path argument = command.operands.front();
  std::error_code ec;
  if (!fs::exists(argument, ec)) {
    return platform::Error(argument.string() + ": no such device or mount point");
  }
  auto table = readMountTable();

  // A mount point names the device mounted there.
  fs::path device = argument;
  if (fs::is_directory(argument, ec)) {
    const fs::path canonical = fs::canonical(argument, ec);
    device.clear();
    for (const MountEntry& entry : table) {
      if (entry.mountPoint == canonical.string()) device = entry.source;  // the last mount wins
    }
    if (device.empty()) return platform::Error(argument.string() + ": not a mount point");
  }
  auto loopName = wholeLoopName(device);
  if (!loopName) return loopName.error();

  std::vector<std::string> devices{*loopName};
  for (const std::string& partition : loopPartitions(*loopName)) devices.push_back(partition);
  const bool force = command.has("-force");
  // Unmount the most recent mounts first, so that stacked mounts come off in order.
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    for (const std::string& name : devices) {
      const auto number = deviceNumber(name);
      const auto points = mountPointsOf({*it}, "/dev/" + name, number ? number->major : 0,
                                        number ? number->minor : 0);
      if (points.empty()) continue;
      auto unmounted = unmount(it->mountPoint, force);
      if (!unmounted) return unmounted.error();
    }
  }
  auto detached = detachLoop("/dev/" + *loopName);
  // Forced, a device that some process still holds open counts as detached:
  // the kernel lets it go when that process closes it.
  if (!detached && !(force && detached.error().code == kDetachDeferred)) return detached.error();
  return printText("\"" + *loopName + "\" ejected.\n");
}

}  // namespace tools::hdiutil
