// Disk: construction, identity, snapshots, links and the properties that read
// the snapshots.
#include "app/disks/Disk.hpp"

#include <algorithm>
#include <cctype>

#include "platform/diskarb/Keys.hpp"
#include "platform/iokit/Registry.hpp"

namespace app::disks {

namespace da = platform::diskarb;
namespace iokit = platform::iokit;
namespace plist = platform::plist;

bool DiskIdentityLess::operator()(const DiskPtr& a, const DiskPtr& b) const {
  // A null pointer sorts before every disk, and two nulls count as equal. A set ordered by this
  // comparator keeps only one disk per identity key.
  if (!a || !b) return !a && b;
  return a->identityKey() < b->identityKey();
}

// Reads no description; `create` loads the snapshots afterwards, while `createWithSnapshots` takes
// them as given.
Disk::Disk(da::DADiskRef diskRef, bool isSystem)
    : diskRef_(std::move(diskRef)), isSystem_(isSystem) {}

DiskPtr Disk::create(da::DADiskRef diskRef, bool isSystem) {
  DiskPtr disk(new Disk(std::move(diskRef), isSystem));
  disk->refreshDescriptions();
  return disk;
}

DiskPtr Disk::createWithSnapshots(da::DADiskRef diskRef, bool isSystem,
                                  std::optional<Dictionary> description,
                                  std::optional<Dictionary> ioDescription) {
  DiskPtr disk(new Disk(std::move(diskRef), isSystem));
  // Queries nothing. A snapshot whose argument is empty stays null, and every property that reads
  // it then reports "absent".
  if (description) disk->description_ = std::make_shared<const Dictionary>(std::move(*description));
  if (ioDescription) {
    disk->ioDescription_ = std::make_shared<const Dictionary>(std::move(*ioDescription));
  }
  return disk;
}

// ---- identity -------------------------------------------------------------------

std::string Disk::identityKey() const { return diskRef_ ? diskRef_->bsdName() : std::string(); }

std::size_t Disk::hashValue() const { return da::DADiskGetHash(diskRef_); }

// Compares BSD names, so two disks without a ref both have the empty key and count as equal.
bool Disk::isEqual(const Disk& other) const { return identityKey() == other.identityKey(); }

// ---- links ------------------------------------------------------------------------

DiskPtr Disk::parent() const {
  std::lock_guard lock(mutex_);
  return parent_;
}

void Disk::setParent(DiskPtr parent) {
  // Checked before locking; comparing the pointer needs no lock.
  if (parent.get() == this) return;  // never its own parent (that would keep it alive forever)
  std::lock_guard lock(mutex_);
  parent_ = std::move(parent);
}

// Children are held weakly, keyed by identity key, while a child holds its parent strongly. Links
// point strongly only upward, so parent and child never keep each other alive. Expired entries are
// skipped here but stay in the map.
DiskSet Disk::children() const {
  std::lock_guard lock(mutex_);
  DiskSet live;
  for (const auto& [key, weak] : children_) {
    if (auto child = weak.lock()) live.insert(std::move(child));
  }
  return live;
}

void Disk::addChild(const DiskPtr& child) {
  if (!child) return;
  std::lock_guard lock(mutex_);
  // `operator[]` creates an empty weak slot for a new key. A slot whose disk has been destroyed is
  // expired, so a new disk with the same key takes it over.
  auto& slot = children_[child->identityKey()];
  if (!slot.expired()) return;  // an equal disk is already a member
  slot = child;
}

// ---- snapshots --------------------------------------------------------------------

Disk::Snapshot Disk::diskDescription() const {
  // A Snapshot is a shared pointer to an immutable dictionary. A reader keeps using the copy it
  // got even while `refreshDescriptions` swaps in a new one, and never sees a half-built
  // dictionary.
  std::lock_guard lock(mutex_);
  return description_;
}

Disk::Snapshot Disk::diskIODescription() const {
  std::lock_guard lock(mutex_);
  return ioDescription_;
}

// Each new dictionary is built outside the lock and only swapped in under it. The description must
// be stored first, because `ioRegistryProperties` finds the registry entry through `mediaPath`,
// which reads the new description. A failed copy stores null, so no stale snapshot survives.
void Disk::refreshDescriptions() {
  Snapshot fresh;
  if (auto copied = copyDiskDescription()) {
    fresh = std::make_shared<const Dictionary>(std::move(*copied));
  }
  {
    std::lock_guard lock(mutex_);
    description_ = std::move(fresh);
  }
  Snapshot io;
  if (auto properties = ioRegistryProperties()) {
    io = std::make_shared<const Dictionary>(std::move(*properties));
  }
  std::lock_guard lock(mutex_);
  ioDescription_ = std::move(io);
}

std::optional<Disk::Dictionary> Disk::copyDiskDescription() const {
  // Without a disk ref, there is nothing to ask Disk Arbitration.
  if (!diskRef_) return std::nullopt;
  return da::DADiskCopyDescription(diskRef_);
}

std::optional<Disk::Value> Disk::descriptionValue(std::string_view key) const {
  auto snapshot = diskDescription();
  if (const Value* value = description(snapshot, key)) return *value;
  return std::nullopt;
}

std::optional<Disk::Value> Disk::ioRegistryValue(std::string_view key) const {
  auto snapshot = diskIODescription();
  if (const Value* value = description(snapshot, key)) return *value;
  return std::nullopt;
}

// Follows the media path from the description, then the registry entry, then its properties; a
// missing link at any step gives nullopt.
std::optional<Disk::Dictionary> Disk::ioRegistryProperties() const {
  auto path = mediaPath();
  if (!path) return std::nullopt;
  auto entry = iokit::IORegistryEntryFromPath(*path);
  if (!entry) return std::nullopt;
  auto properties = iokit::IORegistryEntryCreateCFProperties(entry);
  if (!properties) return std::nullopt;
  return std::move(properties).value();
}

// ---- value-reading rules ----------------------------------------------------------

const Disk::Value* Disk::description(const Snapshot& snapshot, std::string_view key) const {
  // A null snapshot, one never loaded or one whose copy failed, behaves like a missing key.
  if (!snapshot) return nullptr;
  auto it = snapshot->find(key);
  return it == snapshot->end() ? nullptr : &it->second;
}

std::optional<std::string> Disk::descriptionText(std::string_view key) const {
  auto snapshot = diskDescription();
  const Value* value = description(snapshot, key);
  // A value of another type reads as absent, the same as a missing key.
  if (!value || !value->string()) return std::nullopt;
  return *value->string();
}

std::optional<std::int64_t> Disk::descriptionNumber(std::string_view key) const {
  auto snapshot = diskDescription();
  const Value* value = description(snapshot, key);
  if (!value || !value->isNumber()) return std::nullopt;
  return value->integer();
}

namespace {

// A number equal to 1; a Boolean true counts.
bool isOne(const plist::Value* value) { return value && *value == plist::Value(1); }

}  // namespace

// False when the key is missing, the snapshot is null, or the value is anything but 1.
bool Disk::descriptionFlag(std::string_view key) const {
  auto snapshot = diskDescription();
  return isOne(description(snapshot, key));
}

std::optional<plist::Uuid> Disk::descriptionUuid(std::string_view key) const {
  auto snapshot = diskDescription();
  const Value* value = description(snapshot, key);
  if (!value || !value->uuid()) return std::nullopt;
  // The stored UUID is converted through its string form and parsed back into `plist::Uuid`.
  return plist::Uuid::parse(value->uuid()->string());
}

bool Disk::ioFlag(std::string_view key) const {
  auto snapshot = diskIODescription();
  return isOne(description(snapshot, key));
}

std::optional<plist::Uuid> Disk::ioUuid(std::string_view key) const {
  auto snapshot = diskIODescription();
  const Value* value = description(snapshot, key);
  if (!value || !value->uuid()) return std::nullopt;
  return plist::Uuid::parse(value->uuid()->string());
}

// ---- properties -------------------------------------------------------------------

bool Disk::isDiskImage() const { return deviceModel() == "Disk Image"; }

std::optional<plist::Date> Disk::appearanceTime() const {
  auto snapshot = diskDescription();
  const Value* value = description(snapshot, da::kDADiskDescriptionAppearanceTimeKey);
  if (!value || !value->isNumber()) return std::nullopt;
  // The number is read as real seconds; a value with no real form gives nullopt.
  auto seconds = value->real();
  if (!seconds) return std::nullopt;
  return plist::Date{*seconds};
}

std::optional<std::string> Disk::busName() const {
  return descriptionText(da::kDADiskDescriptionBusNameKey);
}
std::optional<std::string> Disk::busPath() const {
  return descriptionText(da::kDADiskDescriptionBusPathKey);
}
bool Disk::isCoreStorage() const { return ioFlag("CoreStorage"); }
bool Disk::isCoreStorageEncrypted() const { return ioFlag("CoreStorage Encrypted"); }
bool Disk::isCoreStorageCPDK() const { return ioFlag("CoreStorage CPDK"); }
std::optional<plist::Uuid> Disk::coreStorageLVFUUID() const {
  return ioUuid("CoreStorage LVF UUID");
}
std::optional<plist::Uuid> Disk::coreStorageLVGUUID() const {
  return ioUuid("CoreStorage LVG UUID");
}
std::optional<std::string> Disk::deviceGUID() const {
  return descriptionText(da::kDADiskDescriptionDeviceGUIDKey);
}
bool Disk::isDeviceInternal() const {
  return descriptionFlag(da::kDADiskDescriptionDeviceInternalKey);
}
std::optional<std::string> Disk::deviceModel() const {
  return descriptionText(da::kDADiskDescriptionDeviceModelKey);
}
std::optional<std::string> Disk::devicePath() const {
  return descriptionText(da::kDADiskDescriptionDevicePathKey);
}
std::optional<std::string> Disk::deviceProtocol() const {
  return descriptionText(da::kDADiskDescriptionDeviceProtocolKey);
}
std::optional<std::string> Disk::deviceRevision() const {
  return descriptionText(da::kDADiskDescriptionDeviceRevisionKey);
}
std::optional<std::int64_t> Disk::deviceUnit() const {
  return descriptionNumber(da::kDADiskDescriptionDeviceUnitKey);
}
std::optional<std::string> Disk::deviceVendor() const {
  return descriptionText(da::kDADiskDescriptionDeviceVendorKey);
}
std::optional<std::int64_t> Disk::mediaBlockSize() const {
  return descriptionNumber(da::kDADiskDescriptionMediaBlockSizeKey);
}
std::optional<std::int64_t> Disk::mediaBSDMajor() const {
  return descriptionNumber(da::kDADiskDescriptionMediaBSDMajorKey);
}
std::optional<std::int64_t> Disk::mediaBSDMinor() const {
  return descriptionNumber(da::kDADiskDescriptionMediaBSDMinorKey);
}
std::optional<std::string> Disk::bsdName() const {
  return descriptionText(da::kDADiskDescriptionMediaBSDNameKey);
}
std::optional<std::int64_t> Disk::bsdUnit() const {
  return descriptionNumber(da::kDADiskDescriptionMediaBSDUnitKey);
}
std::optional<std::string> Disk::mediaContent() const {
  return descriptionText(da::kDADiskDescriptionMediaContentKey);
}
bool Disk::isEjectable() const { return descriptionFlag(da::kDADiskDescriptionMediaEjectableKey); }
std::optional<std::string> Disk::mediaKind() const {
  return descriptionText(da::kDADiskDescriptionMediaKindKey);
}
bool Disk::isLeaf() const { return descriptionFlag(da::kDADiskDescriptionMediaLeafKey); }
std::optional<std::string> Disk::mediaName() const {
  return descriptionText(da::kDADiskDescriptionMediaNameKey);
}
std::optional<std::string> Disk::mediaPath() const {
  return descriptionText(da::kDADiskDescriptionMediaPathKey);
}
bool Disk::isRemovable() const { return descriptionFlag(da::kDADiskDescriptionMediaRemovableKey); }

std::optional<std::uint64_t> Disk::mediaSize() const {
  auto snapshot = diskDescription();
  const Value* value = description(snapshot, da::kDADiskDescriptionMediaSizeKey);
  if (!value || !value->isNumber()) return std::nullopt;
  // Read as unsigned, so sizes beyond the signed 64-bit range keep their value.
  return value->unsignedInteger();
}

std::optional<std::string> Disk::mediaType() const {
  return descriptionText(da::kDADiskDescriptionMediaTypeKey);
}
std::optional<plist::Uuid> Disk::mediaUUID() const {
  return descriptionUuid(da::kDADiskDescriptionMediaUUIDKey);
}
bool Disk::isWhole() const { return descriptionFlag(da::kDADiskDescriptionMediaWholeKey); }

bool Disk::isWritable() const {
  // False unless the registry's Open flag is 1; only then does the description's writable flag
  // count.
  if (!isOpen()) return false;
  return descriptionFlag(da::kDADiskDescriptionMediaWritableKey);
}

bool Disk::isRootVolume() const {
  auto url = volumePath();
  // Only a volume mounted exactly at "/" counts, not a path that merely lies below it.
  return url && url->path() == "/";
}

std::optional<std::string> Disk::volumeKind() const {
  return descriptionText(da::kDADiskDescriptionVolumeKindKey);
}

bool Disk::isNTFS() const {
  auto kind = volumeKind();
  if (!kind) return false;
  std::string lower = *kind;
  // Lower-cased before searching for the substring, so a kind of "NTFS" matches and "exfat" does
  // not.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("ntfs") != std::string::npos;
}

bool Disk::isMountable() const { return descriptionFlag(da::kDADiskDescriptionVolumeMountableKey); }
bool Disk::isOpen() const { return ioFlag("Open"); }
std::optional<std::string> Disk::volumeName() const {
  return descriptionText(da::kDADiskDescriptionVolumeNameKey);
}
bool Disk::isNetworkVolume() const {
  return descriptionFlag(da::kDADiskDescriptionVolumeNetworkKey);
}

std::optional<plist::Url> Disk::volumePath() const {
  auto snapshot = diskDescription();
  const Value* value = description(snapshot, da::kDADiskDescriptionVolumePathKey);
  // Only a URL value counts; a path stored as plain text reads as absent.
  if (!value || !value->url()) return std::nullopt;
  return *value->url();
}

std::optional<std::string> Disk::fileSystemName() const {
  // For NTFS volumes, the volume kind stands in for the volume-type key.
  if (isNTFS()) return volumeKind();
  return descriptionText(da::kDADiskDescriptionVolumeTypeKey);
}

std::optional<plist::Uuid> Disk::volumeUUID() const {
  return descriptionUuid(da::kDADiskDescriptionVolumeUUIDKey);
}

std::optional<std::string> Disk::volumeFileSystemIdentifier() const {
  return descriptionText(da::kVolumeFileSystemIdentifierKey);
}

}  // namespace app::disks
