// One disk object that disk arbitration reports (a whole disk, a partition or
// a volume): the disk reference, snapshots of its description and of its
// registry properties, the link to its whole disk (`parent`) and to its
// partitions (`children`), read-only properties over the snapshots, the
// display name and the visibility filter of the disk list, and the disk's own
// mount, unmount and eject requests.
//
// Identity: two Disk objects are the same disk when their disk references
// name the same device (the BSD-name identity of DADisk, whose hash is the
// disk's hash). Every set of Disk (DiskSet) holds at most one object per
// device, and inserting a second object for a device keeps the first.
//
// Ownership: `parent` is an owning link and `children` a non-owning one, so
// a Disk stays alive while the known-disk set, a caller or a child holds it,
// and no parent/child pair keeps itself alive. A child that nothing else
// holds any more (a disappeared partition, or one whose known entry was
// rebuilt) drops out of its parent's `children`.
//
// Threads: the snapshots, the links and the disk-image cache are guarded by
// the object's own lock, so a Disk may be read on the main thread while the
// disk controller refreshes or links it on the disk-arbitration queue. Each
// snapshot is an immutable dictionary that is replaced as a whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diskarb/Disk.hpp"
#include "platform/diskarb/Session.hpp"
#include "platform/plist/Value.hpp"

namespace app::images {
class DiskImage;  // the disk-image model, built on first use of Disk::diskImage
// Builds the DiskImage of an image file; defined with the disk-image model.
std::shared_ptr<DiskImage> makeDiskImage(const platform::plist::Url& url);
}  // namespace app::images

namespace app::disks {

class Disk;
using images::DiskImage;
using DiskPtr = std::shared_ptr<Disk>;

// Orders Disk objects by the BSD name of their disk reference: two objects
// for the same device are equivalent.
struct DiskIdentityLess {
  bool operator()(const DiskPtr& a, const DiskPtr& b) const;
};
using DiskSet = std::set<DiskPtr, DiskIdentityLess>;

class Disk : public std::enable_shared_from_this<Disk> {
 public:
  using Dictionary = platform::plist::Dictionary;
  using Value = platform::plist::Value;
  using Snapshot = std::shared_ptr<const Dictionary>;

  // A Disk for `diskRef` with both snapshots loaded (as refreshDescriptions),
  // no parent, no children, not busy.
  static DiskPtr create(platform::diskarb::DADiskRef diskRef, bool isSystem = false);
  // The same with snapshots the caller already holds (none: absent).
  static DiskPtr createWithSnapshots(platform::diskarb::DADiskRef diskRef, bool isSystem,
                                     std::optional<Dictionary> description,
                                     std::optional<Dictionary> ioDescription);

  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;

  // ---- fields ----
  const platform::diskarb::DADiskRef& diskRef() const { return diskRef_; }
  bool isSystem() const { return isSystem_; }
  bool isBusy() const { return isBusy_.load(); }
  void setBusy(bool busy) { isBusy_.store(busy); }
  DiskPtr parent() const;
  // A Disk is never made its own parent (another object for the same device
  // may be).
  void setParent(DiskPtr parent);
  // The live members of `children`.
  DiskSet children() const;
  // The description snapshot; null when disk arbitration gave none.
  Snapshot diskDescription() const;
  // The registry-properties snapshot; null when the lookup failed.
  Snapshot diskIODescription() const;

  // ---- operations ----
  // Reloads the description, then the registry properties from it.
  void refreshDescriptions();
  // A fresh description, not stored.
  std::optional<Dictionary> copyDiskDescription() const;
  std::optional<Value> descriptionValue(std::string_view key) const;
  // The properties of the registry entry at the description's media path.
  std::optional<Dictionary> ioRegistryProperties() const;
  std::optional<Value> ioRegistryValue(std::string_view key) const;
  // Inserts `child` unless an equal disk is already a live member.
  void addChild(const DiskPtr& child);
  // Mounts at the default mount point with the mount options `arguments`
  // (`url` is not used); the answer goes to the shared controller's mount
  // callback.
  void mount(const std::optional<platform::plist::Url>& url,
             const std::vector<std::string>& arguments);
  // The answer goes to the shared controller's unmount callback.
  void unmount(platform::diskarb::DADiskUnmountOptions options = 0);
  // Not ejectable: the debug line "Disk is NOT ejectable!" and nothing else.
  // Otherwise the answer goes to the shared controller's eject callback.
  void eject();

  // ---- properties ----
  // The DiskImage behind a disk whose model is "Disk Image"; built once from
  // `imageURL`, tried again on the next access while there is none.
  std::shared_ptr<DiskImage> diskImage();
  // The same with the given way of building the image (tests).
  std::shared_ptr<DiskImage> diskImage(
      const std::function<std::shared_ptr<DiskImage>(const platform::plist::Url&)>& make);
  // The backing image file of a disk image: the "image-path" data of the
  // registry entry above the device path.
  std::optional<platform::plist::Url> imageURL() const;
  bool isDiskImage() const;
  std::optional<platform::plist::Date> appearanceTime() const;
  std::optional<std::string> busName() const;
  std::optional<std::string> busPath() const;
  bool isCoreStorage() const;
  bool isCoreStorageEncrypted() const;
  bool isCoreStorageCPDK() const;
  std::optional<platform::plist::Uuid> coreStorageLVFUUID() const;
  std::optional<platform::plist::Uuid> coreStorageLVGUUID() const;
  std::optional<std::string> deviceGUID() const;
  bool isDeviceInternal() const;
  std::optional<std::string> deviceModel() const;
  std::optional<std::string> devicePath() const;
  std::optional<std::string> deviceProtocol() const;
  std::optional<std::string> deviceRevision() const;
  std::optional<std::int64_t> deviceUnit() const;
  std::optional<std::string> deviceVendor() const;
  std::optional<std::int64_t> mediaBlockSize() const;
  std::optional<std::int64_t> mediaBSDMajor() const;
  std::optional<std::int64_t> mediaBSDMinor() const;
  std::optional<std::string> bsdName() const;
  std::optional<std::int64_t> bsdUnit() const;
  std::optional<std::string> mediaContent() const;
  bool isEjectable() const;
  std::optional<std::string> mediaKind() const;
  bool isLeaf() const;
  std::optional<std::string> mediaName() const;
  std::optional<std::string> mediaPath() const;
  bool isRemovable() const;
  std::optional<std::uint64_t> mediaSize() const;
  std::optional<std::string> mediaType() const;
  std::optional<platform::plist::Uuid> mediaUUID() const;
  bool isWhole() const;
  // False unless `isOpen`; then the media's writable flag.
  bool isWritable() const;
  // The media icon as a freedesktop icon name ("drive-removable-media-usb",
  // "media-optical", ...), which the interface looks up in the icon theme.
  std::optional<std::string> icon() const;
  bool isRootVolume() const;
  std::optional<std::string> volumeKind() const;
  bool isNTFS() const;
  bool isMountable() const;
  // The registry's "Open": the user interface reads it as "mounted".
  bool isOpen() const;
  std::optional<std::string> volumeName() const;
  bool isNetworkVolume() const;
  std::optional<platform::plist::Url> volumePath() const;
  std::optional<std::string> fileSystemName() const;
  std::optional<platform::plist::Uuid> volumeUUID() const;
  // The file system's identifier as the system shows it (blkid, lsblk): the
  // NTFS serial "2105C7F93AE1BF35", the exFAT "7FDF-FB5A", an ext4 UUID in
  // lower case. volumeUUID is a UUID made from it where it is none.
  std::optional<std::string> volumeFileSystemIdentifier() const;

  // The hash of the disk reference (CFHash of DADisk).
  std::size_t hashValue() const;
  // The identity rule: the same device.
  bool isEqual(const Disk& other) const;
  friend bool operator==(const Disk& a, const Disk& b) { return a.isEqual(b); }
  // The BSD name of the disk reference (empty without one); the identity key.
  std::string identityKey() const;

  // ---- shown in the disk list ----
  // `volumeName` when present and not empty, else the localised
  // "NTFS.Label.VolumeName.NA" (default "N/A").
  std::string displayName() const;
  // The visibility filter of the disk list.
  bool isVisible() const;

 private:
  Disk(platform::diskarb::DADiskRef diskRef, bool isSystem);

  const Value* description(const Snapshot& snapshot, std::string_view key) const;
  std::optional<std::string> descriptionText(std::string_view key) const;
  std::optional<std::int64_t> descriptionNumber(std::string_view key) const;
  bool descriptionFlag(std::string_view key) const;
  std::optional<platform::plist::Uuid> descriptionUuid(std::string_view key) const;
  bool ioFlag(std::string_view key) const;
  std::optional<platform::plist::Uuid> ioUuid(std::string_view key) const;

  const platform::diskarb::DADiskRef diskRef_;
  const bool isSystem_;
  std::atomic<bool> isBusy_{false};

  mutable std::mutex mutex_;
  DiskPtr parent_;
  std::map<std::string, std::weak_ptr<Disk>> children_;  // by identity key
  Snapshot description_;
  Snapshot ioDescription_;
  // Its own lock, held while the image is built, so that it is built once
  // without holding up readers of the other fields.
  std::mutex imageMutex_;
  std::shared_ptr<DiskImage> diskImageInstance_;
};

// Hashing and equality of DiskPtr by the identity rule (null equals null).
struct DiskPtrHash {
  std::size_t operator()(const DiskPtr& d) const { return d ? d->hashValue() : 0; }
};
struct DiskPtrEqual {
  bool operator()(const DiskPtr& a, const DiskPtr& b) const {
    return a == b || (a && b && a->isEqual(*b));
  }
};

}  // namespace app::disks
