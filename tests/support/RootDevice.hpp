// What the system tests may expect of the disk under "/": whether it is a
// block device at all, and whether udev keeps an initialised record of it.
// Without that record udisks2 never exports the device, so the stack cannot
// know the system disk (a sandbox where even root may not open the root disk).
#pragma once

#include <string>

namespace quellon::testsupport {

struct RootDevice {
  std::string sysfsNode;       // "/sys/dev/block/M:m"
  bool isBlockDevice = false;  // the node exists in sysfs
  bool knownToUdev = false;    // udev's record is there and initialised
  std::string whyUnknown;      // when not known: what is missing
};

RootDevice rootDevice();

}  // namespace quellon::testsupport
