/*
 * Builds the list of devices an attach reports and renders it in two forms. systemEntities puts
 * the whole loop device first, then one entry per kernel partition device named after the loop
 * plus "p" and a number. It fills in hints from the probed ImageFacts and mount points from the
 * caller's lookup. attachPlist and attachText only format that list.
 */
#include "tools/hdiutil/AttachPlist.hpp"

#include <charconv>

namespace tools::hdiutil {

using platform::plist::Array;
using platform::plist::Dictionary;
using platform::plist::Value;

std::vector<SystemEntity> systemEntities(const ImageFacts& facts, const std::string& loopName,
                                         const std::vector<std::string>& partitionNames,
                                         const MountPointLookup& mountPointOf) {
  std::vector<SystemEntity> entities;
  SystemEntity whole;
  whole.devEntry = "/dev/" + loopName;
  // The "gpt" and "dos" schemes get fixed names and any other scheme is passed through; with no
  // scheme, the whole-disk file system type becomes the hint.
  if (!facts.scheme.empty()) {
    whole.contentHint = facts.scheme == "gpt"   ? "GUID_partition_scheme"
                        : facts.scheme == "dos" ? "FDisk_partition_scheme"
                                                : facts.scheme;
  } else if (facts.wholeFileSystem) {
    whole.contentHint = facts.wholeFileSystem->type;
  }
  if (facts.wholeFileSystem) whole.volumeKind = facts.wholeFileSystem->type;
  whole.mountPoint = mountPointOf(whole.devEntry);
  entities.push_back(std::move(whole));

  const std::string prefix = loopName + "p";
  for (const std::string& name : partitionNames) {
    // With loopName "loop4", "loop4p12" passes with prefix "loop4p", while "loop40p1" fails here
    // because it does not start with that prefix.
    if (name.rfind(prefix, 0) != 0) continue;
    int number = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    auto [ptr, error] = std::from_chars(first, last, number);
    // The rest of the name must be all digits: "loop4p1x" stops at 'x', so ptr != last and the
    // name is skipped.
    if (error != std::errc() || ptr != last) continue;
    SystemEntity entity;
    entity.devEntry = "/dev/" + name;
    // No break, so when several facts carry the same number the last one wins; with no match the
    // hint and kind stay empty.
    for (const PartitionFacts& partition : facts.partitions) {
      if (partition.number != number) continue;
      entity.contentHint = partition.typeName.empty() ? partition.typeCode : partition.typeName;
      if (partition.fileSystem) entity.volumeKind = partition.fileSystem->type;
    }
    entity.mountPoint = mountPointOf(entity.devEntry);
    entities.push_back(std::move(entity));
  }
  return entities;
}

Value attachPlist(const std::vector<SystemEntity>& entities) {
  Array list;
  for (const SystemEntity& entity : entities) {
    Dictionary item;
    item["dev-entry"] = entity.devEntry;
    if (!entity.contentHint.empty()) item["content-hint"] = entity.contentHint;
    if (!entity.volumeKind.empty()) item["volume-kind"] = entity.volumeKind;
    // Mountability is judged only by whether a file system was found on the device.
    item["potentially-mountable"] = !entity.volumeKind.empty();
    if (!entity.mountPoint.empty()) item["mount-point"] = entity.mountPoint;
    list.push_back(std::move(item));
  }
  Dictionary result;
  result["system-entities"] = std::move(list);
  return result;
}

std::string attachText(const std::vector<SystemEntity>& entities) {
  std::string text;
  for (const SystemEntity& entity : entities) {
    // Empty fields still keep their tabs, so each column stays in its position.
    text += entity.devEntry + "\t" + entity.contentHint + "\t" + entity.mountPoint + "\n";
  }
  return text;
}

}  // namespace tools::hdiutil
