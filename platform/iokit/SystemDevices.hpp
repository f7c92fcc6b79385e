// The block devices that hold the running system's root file system, found by
// device number (stat("/")) in sysfs rather than through udisks2, which may not
// know the device at all (a root disk that udev could not open has no record).
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace platform::iokit {

// The kernel names of the block device with number `device`, of every device
// it is stacked on (device-mapper and md "slaves", followed down), and of the
// whole disk of each that is a partition. Empty when `device` is no block
// device in `sysfs` (an overlay, tmpfs or network root).
std::set<std::string> blockDevicesUnder(dev_t device, const std::filesystem::path& sysfs = "/sys");

// Whether the block device named `bsdName` ("vda", "sda1", "/dev/sda") holds
// the file system at `path` ("/" by default) or is the whole disk of one that does.
bool holdsFileSystemAt(std::string_view bsdName, const std::filesystem::path& path = "/",
                       const std::filesystem::path& sysfs = "/sys");

}  // namespace platform::iokit
