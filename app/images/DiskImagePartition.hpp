// One entry of a disk image's partition list as hdiutil reports it, linked
// to the live disk of that partition while the image is attached.
//
// A partition refers to its disk and to its image only weakly, so neither is
// kept alive by it; an image does not hold its partitions (every read of
// DiskImage::partitions builds new ones).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/plist/Value.hpp"

namespace app::disks {
class Disk;
}  // namespace app::disks

namespace app::images {

using disks::Disk;
class DiskImage;

class DiskImagePartition {
 public:
  // An integer, a real or a Boolean, as the entry holds it.
  using Number = platform::plist::Value;

  // Reads the entry. Keys other than the ten known ones are listed on
  // standard output ("UNKOWN PARTITION KEYS: [...]") and otherwise ignored.
  // When the entry has a number and `owner` is given, the partition is tied
  // to the owner and to the known disk of that partition of the owner's
  // whole disk (partition 2 of whole disk "loop4" is "loop4p2").
  DiskImagePartition(const platform::plist::Dictionary& entry,
                     const std::shared_ptr<DiskImage>& owner);

  // The ten entry keys that fill the fields below.
  static const std::set<std::string, std::less<>>& knownPartitionKeys();

  std::optional<platform::plist::Data> data;               // "partition-data"
  std::optional<platform::plist::Dictionary> fileSystems;  // "partition-filesystems"
  std::optional<std::string> hint;                         // "partition-hint"
  std::optional<platform::plist::Uuid> hintUUID;           // "partition-hint-UUID"
  std::optional<Number> length;                            // "partition-length"
  std::optional<std::string> name;                         // "partition-name"
  std::optional<Number> number;                            // "partition-number"
  std::optional<Number> start;                             // "partition-start"
  bool synthesized = false;                                // "partition-synthesized" equal to 1
  std::optional<platform::plist::Uuid> partitionUUID;      // "partition-UUID"
  std::weak_ptr<Disk> disk;                                // the partition's live disk
  std::weak_ptr<DiskImage> parentDiskImage;                // the image whose list held the entry
  std::set<std::string, std::less<>> debugKnownPartitionKeys = knownPartitionKeys();

 private:
  // Ties the partition to `owner` and to the known disk of its number.
  void link(const std::shared_ptr<DiskImage>& owner);
};

}  // namespace app::images
