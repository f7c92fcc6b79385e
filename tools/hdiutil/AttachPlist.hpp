// What "attach" reports: one system entity per device of the attached image
// (the whole loop device, then each partition device), as a property list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/plist/Value.hpp"
#include "tools/hdiutil/ImageFacts.hpp"

namespace tools::hdiutil {

struct SystemEntity {
  std::string devEntry;     // "/dev/loop4", "/dev/loop4p1"
  std::string contentHint;  // partition scheme, partition type or file system; may be empty
  std::string volumeKind;   // the file system found on the device, if any
  std::string mountPoint;   // empty when not mounted
};

using MountPointLookup = std::function<std::string(const std::string& devEntry)>;

// loopName: "loop4"; partitionNames: the kernel's partition devices
// ("loop4p1", ...). Facts of a partition are matched by its number.
std::vector<SystemEntity> systemEntities(const ImageFacts& facts, const std::string& loopName,
                                         const std::vector<std::string>& partitionNames,
                                         const MountPointLookup& mountPointOf);

// {"system-entities": [{"dev-entry", "content-hint", "volume-kind",
//   "potentially-mountable", "mount-point"}, ...]}
platform::plist::Value attachPlist(const std::vector<SystemEntity>& entities);

// The text form: one line per device, "dev-entry<TAB>content-hint<TAB>mount-point".
std::string attachText(const std::vector<SystemEntity>& entities);

}  // namespace tools::hdiutil
