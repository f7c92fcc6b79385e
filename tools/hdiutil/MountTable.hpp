// The mount table of /proc/self/mountinfo: which device is mounted where, and
// unmounting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Result.hpp"

namespace tools::hdiutil {

struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string mountPoint;  // with the table's octal escapes decoded
  std::string fileSystemType;
  std::string source;
};

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);
std::vector<MountEntry> readMountTable();

// The mount points of a block device: entries whose source is the device path
// or whose device number is the device's (FUSE mounts carry their own number,
// so the source is what names the block device there).
std::vector<std::string> mountPointsOf(const std::vector<MountEntry>& table,
                                       const std::string& devicePath, unsigned major,
                                       unsigned minor);

// Unmounts; with force, a busy file system is detached lazily.
platform::Result<void> unmount(const std::string& mountPoint, bool force);

}  // namespace tools::hdiutil
