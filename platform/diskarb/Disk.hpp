// A disk object (DADisk): one block device named by its kernel name ("sdb1",
// "loop3p1", "nvme0n1p2"), the stand-in for the platform's BSD name. Identity
// and hash follow the name, so two objects for one device are equal.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/Value.hpp"

namespace platform::diskarb {

class DASession;
using DASessionRef = std::shared_ptr<DASession>;

class DADisk {
 public:
  DADisk(DASessionRef session, std::string bsdName);

  const std::string& bsdName() const { return bsdName_; }
  // The session the object was made from; requests complete on its queue.
  const DASessionRef& session() const { return session_; }
  // CFHash of the object: a hash of the BSD name.
  std::size_t hash() const;
  // The printable form (CFCopyDescription):
  // "<DADisk 0x...>{id = /dev/sdb1}".
  std::string description() const;

  friend bool operator==(const DADisk& a, const DADisk& b) { return a.bsdName_ == b.bsdName_; }

 private:
  DASessionRef session_;
  std::string bsdName_;
};

using DADiskRef = std::shared_ptr<const DADisk>;

// Hash and equality of disk references by the rule above (null equals null).
struct DADiskRefHash {
  std::size_t operator()(const DADiskRef& d) const { return d ? d->hash() : 0; }
};
struct DADiskRefEqual {
  bool operator()(const DADiskRef& a, const DADiskRef& b) const {
    return a == b || (a && b && *a == *b);
  }
};

// The disk named `name` ("sdb1" or "/dev/sdb1"); null when no such block
// device is present.
DADiskRef DADiskCreateFromBSDName(const DASessionRef& session, std::string_view name);
// The disk whose volume is mounted at the file URL `volumePath`; the volume
// at "/" gives the system disk. Null when no present disk is mounted there.
DADiskRef DADiskCreateFromVolumePath(const DASessionRef& session, const plist::Url& volumePath);

// The BSD name (never empty for a disk object).
std::string DADiskGetBSDName(const DADiskRef& disk);
// CFHash of the object (0 for null).
std::size_t DADiskGetHash(const DADiskRef& disk);
// The current description dictionary; nothing when the disk is gone.
std::optional<plist::Dictionary> DADiskCopyDescription(const DADiskRef& disk);
// The whole disk of a partition (the disk itself for a whole disk); null when
// the disk is gone or its whole disk is not present.
DADiskRef DADiskCopyWholeDisk(const DADiskRef& disk);

}  // namespace platform::diskarb
