// Loop devices: attaching a file (optionally with partition scanning, or a
// byte range of it) and detaching, through udisks2 (which polkit lets users
// who are not root use) and through the kernel's loop ioctls (root only)
// where udisks2 is not running; and the sysfs facts of an attached device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"

namespace tools::hdiutil {

struct LoopOptions {
  bool readOnly = false;
  bool partitionScan = true;
  std::uint64_t offset = 0;
  std::uint64_t sizeLimit = 0;  // 0: to the end of the file
};

// Attaches the file to a free loop device, without autoclear; gives
// "/dev/loopN". A refusal by polkit is an Error with code EPERM.
platform::Result<std::string> attachLoop(const std::filesystem::path& file,
                                         const LoopOptions& options);

struct PartitionPlace {
  int number = 0;
  std::uint64_t offset = 0;  // bytes
  std::uint64_t length = 0;  // bytes
};

// Creates the partition devices ("/dev/loopNpK") that the kernel did not make
// itself, for kernels built without the parsers of these partition tables.
// The device must have been attached with partition scanning.
platform::Result<void> addPartitionDevices(const std::string& devicePath,
                                           const std::vector<PartitionPlace>& partitions);

// Detaches "/dev/loopN". The kernel finishes the detach once the last opener
// closes the device; this waits a little for that, and gives an Error with
// code kDetachDeferred when the device is still open after the wait (it then
// goes away by itself when it is closed).
inline constexpr int kDetachDeferred = -1;
platform::Result<void> detachLoop(const std::string& devicePath);

// The loop devices (names such as "loop4") that have this file attached from
// its first byte, found through sysfs.
std::vector<std::string> loopsBackedBy(const std::filesystem::path& file);

// Whether the loop device was attached with partition scanning.
bool partitionScanEnabled(const std::string& loopName);

// The partition devices of a whole loop device ("loop4p1", ...), in order.
std::vector<std::string> loopPartitions(const std::string& loopName);

// For "/dev/loop4" or "/dev/loop4p2" (or a link to them): the whole loop
// device's name, "loop4". An error when the path is no attached loop device.
platform::Result<std::string> wholeLoopName(const std::filesystem::path& devicePath);

struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
};
std::optional<DeviceNumber> deviceNumber(const std::string& blockName);

}  // namespace tools::hdiutil
