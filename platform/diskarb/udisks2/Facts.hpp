// The mapping from udisks2's properties and sysfs facts to DiskFacts (which
// makeDescription turns into description keys). Pure: the objects and the
// sysfs facts come in as values, so recorded snapshots test it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/diskarb/DiskFacts.hpp"
#include "platform/diskarb/udisks2/Properties.hpp"
#include "platform/diskarb/udisks2/Sysfs.hpp"

namespace platform::diskarb::udisks2 {

// Where the mapping reads sysfs.
struct SysfsSource {
  // The sysfs facts of block device `name` with device number `deviceNumber`.
  std::function<SysfsFacts(const std::string& name, std::uint64_t deviceNumber)> facts;
  // The backing file of the loop whose whole-disk sysfs path is given ("" when
  // none); asked only when udisks2 does not show it yet.
  std::function<std::string(const std::string& wholeSysfsPath)> loopBackingFile;
};

// The facts of the block object `interfaces` (one of `objects`, which also
// hold its partition table and drive); nothing for an object without a
// device name or without media (size 0: an unused loop, an empty drive).
std::optional<DiskFacts> factsFromProperties(const Objects& objects, const Interfaces& interfaces,
                                             const SysfsSource& sysfs);

}  // namespace platform::diskarb::udisks2
