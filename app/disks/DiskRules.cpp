// Rule predicates and selection of disks by rules.
#include "app/disks/DiskRules.hpp"

namespace app::disks {

namespace plist = platform::plist;

namespace disk_rules {

namespace {

// The value of `key` in the description, else in the registry properties.
std::optional<plist::Value> lookUp(const Disk& disk, std::string_view key) {
  if (auto value = disk.descriptionValue(key)) return value;
  return disk.ioRegistryValue(key);
}

bool isFalseOrEmpty(const plist::Value& value) {
  if (value.isBoolean()) return value.boolean() == false;
  return value.isString() && value.string()->empty();
}

}  // namespace

bool strictHolds(const Disk& disk, std::string_view key, const plist::Value& value) {
  auto found = lookUp(disk, key);
  return found && *found == value;
}

bool lenientHolds(const Disk& disk, std::string_view key, const plist::Value& value) {
  auto found = lookUp(disk, key);
  if (found) return *found == value;
  return isFalseOrEmpty(value);
}

DiskSet filter(const DiskSet& disks, const plist::Dictionary& rules, bool lenient) {
  DiskSet kept = disks;
  for (const auto& [key, value] : rules) {
    for (auto it = kept.begin(); it != kept.end();) {
      bool holds =
          *it && (lenient ? lenientHolds(**it, key, value) : strictHolds(**it, key, value));
      it = holds ? std::next(it) : kept.erase(it);
    }
  }
  return kept;
}

}  // namespace disk_rules

}  // namespace app::disks
