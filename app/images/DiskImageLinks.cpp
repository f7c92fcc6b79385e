/*
 * Ties disk images to the live disks they are attached as. Every lookup goes through
 * diskimage_links::knownDisks, which copies the replaceable source under a mutex and falls back to
 * the shared DiskController when none is set. An image's whole disk is a disk-image disk whose
 * image URL equals the image's and whose whole-media value equals 1. Partition links are found by
 * BSD names built from that whole disk. Use is judged from the registry "Open" value of
 * partitions, children or sibling disks from the same file.
 */
#include "app/images/DiskImageLinks.hpp"

#include <limits>
#include <mutex>
#include <utility>

#include "app/disks/DiskController.hpp"
#include "app/images/DiskImageController.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/PartitionName.hpp"

namespace app::images {

namespace plist = platform::plist;
namespace da = platform::diskarb;

namespace {

// Only numbers and Booleans are compared with 1; a value of any other kind, such as the string
// "1", never counts.
bool equalsOne(const plist::Value& value) {
  return (value.isNumber() || value.isBoolean()) && value == plist::Value(1);
}

struct Source {
  std::mutex mutex;
  diskimage_links::KnownDisksSource source;
};

// A function-local static, so the source and its mutex are built on first use and shared by every
// caller.
Source& knownDisksSource() {
  static Source source;
  return source;
}

// The disk's registry properties hold "Open" as a number equal to 1.
bool isOpenInRegistry(const DiskPtr& disk) {
  // A null disk, or one without a registry description, counts as not open.
  const Disk::Snapshot properties = disk ? disk->diskIODescription() : nullptr;
  if (!properties) return false;
  auto open = properties->find("Open");
  return open != properties->end() && equalsOne(open->second);
}

// The disks whose device model is that of an attached disk image.
DiskSet diskImageDisks() {
  return diskimage_links::knownDisks(
      plist::Dictionary{{da::kDADiskDescriptionDeviceModelKey, plist::Value("Disk Image")}});
}

// A partition number as the kernel counts: a whole number from 1 up.
std::optional<unsigned> partitionNumber(const plist::Value& number) {
  std::optional<std::int64_t> value = number.integer();
  // A Boolean is read as 1 or 0, so true gives partition 1, and false is refused below as less
  // than 1.
  if (!value && number.isBoolean()) value = *number.boolean() ? 1 : 0;
  // Zero, negatives and values above the largest unsigned all give nothing rather than a wrapped
  // number.
  if (!value || *value < 1 || *value > std::numeric_limits<unsigned>::max()) return std::nullopt;
  return static_cast<unsigned>(*value);
}

}  // namespace

namespace diskimage_links {

void setKnownDisksSource(KnownDisksSource source) {
  Source& current = knownDisksSource();
  std::lock_guard lock(current.mutex);
  current.source = std::move(source);
}

// The source is copied under the lock and called after the lock is released. A source that takes
// long therefore does not hold up setKnownDisksSource, and it may call setKnownDisksSource without
// deadlocking.
DiskSet knownDisks(const plist::Dictionary& matching) {
  KnownDisksSource source;
  {
    Source& current = knownDisksSource();
    std::lock_guard lock(current.mutex);
    source = current.source;
  }
  if (source) return source(matching);
  return disks::DiskController::shared()->knownDisks(matching);
}

}  // namespace diskimage_links

// An image without a URL has no backing disks. Disks that are null, have no image URL, have
// another URL, or are not whole are skipped.
DiskSet disksBackingImage(const DiskSet& disks, const DiskImage& image) {
  DiskSet backing;
  const auto imageURL = image.url();
  if (!imageURL) return backing;
  for (const DiskPtr& disk : disks) {
    if (!disk) continue;
    const auto diskImageURL = disk->imageURL();
    if (!diskImageURL || *diskImageURL != *imageURL) continue;
    const auto whole = disk->descriptionValue(da::kDADiskDescriptionMediaWholeKey);
    if (!whole || !equalsOne(*whole)) continue;
    backing.insert(disk);
  }
  return backing;
}

// When several whole disks back the same file, the first in the set's iteration order is taken;
// none gives null.
DiskPtr DiskImage::wholeDisk() const {
  const DiskSet backing = disksBackingImage(diskImageDisks(), *this);
  return backing.empty() ? nullptr : *backing.begin();
}

// Without a partition list, the controller's scan by URL decides. With a list, any partition whose
// disk is still alive and open in the registry makes the image in use, and an empty list gives
// false.
bool DiskImage::isInUse() const {
  const auto list = partitions();
  if (!list) {
    const auto imageURL = url();
    return imageURL && DiskImageController::shared().isImageInUse(*imageURL);
  }
  for (const DiskImagePartition& partition : *list) {
    if (isOpenInRegistry(partition.disk.lock())) return true;
  }
  return false;
}

// The owner is recorded even when the rest fails. The disk stays unset when any of these holds:
// the whole disk is missing or has no BSD unit, the number is not a whole number from 1 up, no
// partition name can be formed, or no known disk has that BSD name.
void DiskImagePartition::link(const std::shared_ptr<DiskImage>& owner) {
  parentDiskImage = owner;
  const DiskPtr whole = owner->wholeDisk();
  if (!whole || !whole->bsdUnit()) return;
  const auto wholeName = whole->bsdName();
  const auto partition = partitionNumber(*number);
  if (!wholeName || !partition) return;
  const auto bsdName = da::DAPartitionBSDName(*wholeName, *partition);
  if (!bsdName) return;
  const DiskSet matching = diskimage_links::knownDisks(
      plist::Dictionary{{da::kDADiskDescriptionMediaBSDNameKey, plist::Value(*bsdName)}});
  if (!matching.empty()) disk = *matching.begin();
}

// Three checks, in order: the disk found by URL is itself open; one of its recorded children is
// open in the registry; or another non-whole disk-image disk attached from the same URL is open.
bool DiskImageController::isImageInUse(const plist::Url& url) const {
  const DiskSet candidates = diskImageDisks();
  DiskPtr imageDisk;
  for (const DiskPtr& disk : candidates) {
    const auto diskImageURL = disk ? disk->imageURL() : std::nullopt;
    if (diskImageURL && *diskImageURL == url) {
      imageDisk = disk;
      break;
    }
  }
  if (!imageDisk) return false;
  if (imageDisk->isOpen()) return true;
  for (const DiskPtr& child : imageDisk->children()) {
    if (isOpenInRegistry(child)) return true;
  }
  // A whole disk's children hold only the partitions recorded since its
  // known entry was last rebuilt, so the image's other partitions are found
  // as the known partitions attached from the same file.
  for (const DiskPtr& disk : candidates) {
    if (!disk || disk == imageDisk || disk->isWhole()) continue;
    const auto diskImageURL = disk->imageURL();
    if (diskImageURL && *diskImageURL == url && isOpenInRegistry(disk)) return true;
  }
  return false;
}

}  // namespace app::images
