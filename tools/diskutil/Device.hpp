// Facts about a block device: what it is, its partitions, where it is
// mounted and which file system it holds (sysfs, /proc/self/mountinfo and
// libblkid).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/MountInfo.hpp"

namespace tools::diskutil {

bool isBlockDevice(const std::string& path);
// The kernel's name of the device ("/dev/loop0" -> "loop0"), through symlinks.
std::optional<std::string> kernelName(const std::string& path);
// True when sysfs marks the device as a partition of another.
bool isPartition(const std::string& kernelName);
// "/dev/<name>" of every partition of a disk.
std::vector<std::string> partitionsOf(const std::string& kernelName);
// One mount of a device as the mount table gives it: the kernel's id of the
// mount and where it is.
struct DeviceMount {
  unsigned mountId = 0;
  std::string mountPoint;

  friend bool operator==(const DeviceMount&, const DeviceMount&) = default;
};

// A device's mounts are those whose device number is the device's: its own
// file system's, and a FUSE file system's that opened it as a block device
// (fuseblk). The source named in the table is not looked at: a FUSE
// file system, which any user can make, chooses its own (fsname=) and has
// an anonymous number. Newest last, as the table lists them.
std::vector<DeviceMount> mountsWithNumber(dev_t device,
                                          const std::vector<platform::MountInfoEntry>& table);
// The mounts of the block device at `path` now; none when it is not one.
std::vector<DeviceMount> mountsOf(const std::string& path,
                                  const std::string& mountInfo = platform::kMountInfoPath);
// The file system type libblkid finds on the device ("ntfs", "exfat" ...).
std::optional<std::string> fileSystemType(const std::string& path);
// The volume's label as libblkid reads it from the device now ("" when it
// has none); nothing when the device cannot be probed.
std::optional<std::string> volumeLabel(const std::string& path);

}  // namespace tools::diskutil
