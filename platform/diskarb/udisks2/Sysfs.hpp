// The facts of a block device that udisks2 does not carry, read from sysfs.
#pragma once

#include <cstdint>
#include <string>

namespace platform::diskarb::udisks2 {

struct SysfsFacts {
  std::string sysfsPath;  // resolved /sys/class/block/<name>
  std::string wholeName;  // the whole disk's name ("" when this is whole or unknown)
  std::string wholeSysfsPath;
  std::string deviceSysfsPath;  // resolved <whole>/device, "" when none
  std::string deviceSubsystem;  // name of <whole>/device/subsystem's target
  std::uint32_t logicalBlockSize = 512;
  bool isLoop = false;
  bool found = false;
};

// Reads the facts of block device `name` under `sysfsRoot` (default "/sys").
SysfsFacts readSysfsFacts(const std::string& name, const std::string& sysfsRoot = "/sys");

// The backing file of a loop device from its whole disk's sysfs directory
// (<wholeSysfsPath>/loop/backing_file); "" when it has none.
std::string readLoopBackingFile(const std::string& wholeSysfsPath);

}  // namespace platform::diskarb::udisks2
