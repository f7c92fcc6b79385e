// The mount table of /proc/self/mountinfo: which device is mounted where, and
// unmounting.
#pragma once

#include <string>
#include <vector>

#include "platform/core/MountInfo.hpp"
#include "platform/core/Result.hpp"

namespace tools::hdiutil {

// A line of the table, its mount point, type and source decoded.
using MountEntry = platform::MountInfoEntry;
// Parses mountinfo text; malformed lines are skipped.
using platform::parseMountInfo;
inline std::vector<MountEntry> readMountTable() { return platform::readMountInfo(); }

// The mount points of a block device: entries whose source is the device path
// or whose device number is the device's (FUSE mounts carry their own number,
// so the source is what names the block device there).
std::vector<std::string> mountPointsOf(const std::vector<MountEntry>& table,
                                       const std::string& devicePath, unsigned major,
                                       unsigned minor);

// Unmounts; with force, a busy file system is detached lazily.
platform::Result<void> unmount(const std::string& mountPoint, bool force);

}  // namespace tools::hdiutil
