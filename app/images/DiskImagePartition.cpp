/*
 * Builds a DiskImagePartition from one entry of hdiutil's partition list. The constructor first
 * prints the keys that are not in the instance's debugKnownPartitionKeys. It then fills each field
 * through small readers that yield nothing when a key is missing or holds the wrong kind of value.
 * Last, when a number was read and an owner given, it links the partition to the owner and the
 * live disk.
 */
#include "app/images/DiskImagePartition.hpp"

#include <vector>

#include "app/console/Console.hpp"
#include "app/images/DiskImageConsole.hpp"

namespace app::images {

namespace plist = platform::plist;

namespace {

// Returns a pointer into `entry`, valid only while the entry lives; null when the key is absent.
const plist::Value* entryValue(const plist::Dictionary& entry, std::string_view key) {
  auto it = entry.find(key);
  return it == entry.end() ? nullptr : &it->second;
}

std::optional<std::string> textOf(const plist::Value* value) {
  if (value == nullptr || !value->isString()) return std::nullopt;
  return *value->string();
}

// The value is kept as it is (integer, real or Boolean) rather than converted; strings and other
// kinds give nothing.
std::optional<plist::Value> numberOf(const plist::Value* value) {
  if (value == nullptr || !(value->isNumber() || value->isBoolean())) return std::nullopt;
  return *value;
}

// Text in the usual 36-character form of a UUID.
std::optional<plist::Uuid> uuidOf(const plist::Value* value) {
  // A value that is not a string gives nothing without being parsed.
  if (value == nullptr || !value->isString()) return std::nullopt;
  return plist::Uuid::parse(*value->string());
}

}  // namespace

// Built once on first call and returned by reference; each partition copies it into
// debugKnownPartitionKeys.
const std::set<std::string, std::less<>>& DiskImagePartition::knownPartitionKeys() {
  static const std::set<std::string, std::less<>> keys{
      "partition-data",        "partition-filesystems", "partition-hint",   "partition-hint-UUID",
      "partition-length",      "partition-name",        "partition-number", "partition-start",
      "partition-synthesized", "partition-UUID"};
  return keys;
}

DiskImagePartition::DiskImagePartition(const plist::Dictionary& entry,
                                       const std::shared_ptr<DiskImage>& owner) {
  std::vector<std::string> unknown;
  for (const auto& [key, value] : entry) {
    // Unknown keys are collected first so they are all printed on one line rather than one line
    // per key.
    if (!debugKnownPartitionKeys.contains(key)) unknown.push_back(key);
  }
  if (!unknown.empty()) {
    console::plainLine("UNKOWN PARTITION KEYS: " + diskimage_console::printedList(unknown));
  }

  if (const plist::Value* value = entryValue(entry, "partition-data"); value && value->data()) {
    data = *value->data();
  }
  if (const plist::Value* value = entryValue(entry, "partition-filesystems");
      value && value->dictionary()) {
    fileSystems = *value->dictionary();
  }
  hint = textOf(entryValue(entry, "partition-hint"));
  hintUUID = uuidOf(entryValue(entry, "partition-hint-UUID"));
  length = numberOf(entryValue(entry, "partition-length"));
  name = textOf(entryValue(entry, "partition-name"));
  number = numberOf(entryValue(entry, "partition-number"));
  start = numberOf(entryValue(entry, "partition-start"));
  const auto synthesizedValue = numberOf(entryValue(entry, "partition-synthesized"));
  // Only a value equal to 1 sets synthesized; a missing key, 0 or a string leaves it false.
  synthesized = synthesizedValue && *synthesizedValue == plist::Value(1);
  partitionUUID = uuidOf(entryValue(entry, "partition-UUID"));

  // Without a number or an owner, both disk and parentDiskImage stay empty.
  if (number && owner) link(owner);
}

}  // namespace app::images
