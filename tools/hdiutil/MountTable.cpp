/*
 * Matches mount-table entries to a block device and unmounts a mount point: first normally, then,
 * if forced and the target is busy, by a lazy detach. Errors carry the failing call's errno.
 */
#include "tools/hdiutil/MountTable.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace tools::hdiutil {

std::vector<std::string> mountPointsOf(const std::vector<MountEntry>& table,
                                       const std::string& devicePath, unsigned major,
                                       unsigned minor) {
  std::vector<std::string> points;
  for (const MountEntry& entry : table) {
    // Either a matching source path or a matching device number is enough, so an entry that
    // matches both is still added only once.
    if (entry.source == devicePath || (entry.major == major && entry.minor == minor)) {
      points.push_back(entry.mountPoint);
    }
  }
  return points;
}

platform::Result<void> unmount(const std::string& mountPoint, bool force) {
  if (::umount2(mountPoint.c_str(), 0) == 0) return {};
  int error = errno;
  if (force && error == EBUSY) {
    if (::umount2(mountPoint.c_str(), MNT_DETACH) == 0) return {};
    error = errno;
  }
  return platform::Error("cannot unmount " + mountPoint + ": " + std::strerror(error), error);
}

}  // namespace tools::hdiutil
