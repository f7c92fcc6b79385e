// Facts about a block device: what it is, its partitions, where it is
// mounted and which file system it holds (sysfs, /proc/self/mountinfo and
// libblkid).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tools::diskutil {

bool isBlockDevice(const std::string& path);
// The kernel's name of the device ("/dev/loop0" -> "loop0"), through symlinks.
std::optional<std::string> kernelName(const std::string& path);
// True when sysfs marks the device as a partition of another.
bool isPartition(const std::string& kernelName);
// "/dev/<name>" of every partition of a disk.
std::vector<std::string> partitionsOf(const std::string& kernelName);
// Where the device is mounted now (its own file system or a FUSE mount of it).
std::vector<std::string> mountPointsOf(const std::string& path,
                                       const std::string& mountInfo = "/proc/self/mountinfo");
// The file system type libblkid finds on the device ("ntfs", "exfat" ...).
std::optional<std::string> fileSystemType(const std::string& path);
// The volume's label as libblkid reads it from the device now ("" when it
// has none); nothing when the device cannot be probed.
std::optional<std::string> volumeLabel(const std::string& path);

}  // namespace tools::diskutil
