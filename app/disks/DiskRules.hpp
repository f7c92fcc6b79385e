// Rules over disks: a rules dictionary maps a description key (or a registry
// property name) to the value a disk must have there. A rule's key is looked
// up in the disk's description first and, when absent there, in its registry
// properties; values compare as property-list objects (true equals 1).
#pragma once

#include <string_view>

#include "app/disks/Disk.hpp"
#include "platform/plist/Value.hpp"

namespace app::disks {

namespace disk_rules {

// Holds when the key is found and its value equals `value`; a key found
// nowhere fails.
bool strictHolds(const Disk& disk, std::string_view key, const platform::plist::Value& value);

// As strict, except that a key found nowhere holds when `value` is the
// Boolean false or the empty string.
bool lenientHolds(const Disk& disk, std::string_view key, const platform::plist::Value& value);

// The members of `disks` for which every rule holds (strict or lenient); an
// empty rules dictionary keeps them all.
DiskSet filter(const DiskSet& disks, const platform::plist::Dictionary& rules, bool lenient);

}  // namespace disk_rules

}  // namespace app::disks
