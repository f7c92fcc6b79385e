// Disk objects: identity by BSD name, lookups and the description.
#include <sys/stat.h>
#include <cstdio>
#include <functional>

#include "platform/diskarb/SessionImpl.hpp"

namespace platform::diskarb {

namespace {

// Strips one leading "/dev/" and nothing else, so "/dev/sdb1" and "sdb1" both give "sdb1", and a
// bare "dev/sdb1" is left as it is.
std::string_view withoutDevPrefix(std::string_view name) {
  constexpr std::string_view kDev = "/dev/";
  if (name.substr(0, kDev.size()) == kDev) name.remove_prefix(kDev.size());
  return name;
}

// A kernel block-device name: no path separators, nothing that could walk.
bool plausibleName(std::string_view name) {
  // Refuses an empty name, one over 64 bytes, "." and "..", and any name holding a slash, NUL or
  // control byte. What passes cannot name anything outside a single entry.
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

DADisk::DADisk(DASessionRef session, std::string bsdName)
    : session_(std::move(session)), bsdName_(std::move(bsdName)) {}

// Hashes only the name, the same field operator== compares, so two objects for one device hash
// alike wherever they came from.
std::size_t DADisk::hash() const { return std::hash<std::string>{}(bsdName_); }

std::string DADisk::description() const {
  char address[32];
  // Thirty-two bytes hold any "%p" rendering of a pointer. snprintf truncates rather than
  // overflows if one were longer.
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<DADisk " + std::string(address) + ">{id = /dev/" + bsdName_ + "}";
}

// Gives null for a null session, a malformed name or a device absent from the backend's store. The
// "/dev/" prefix is stripped before the plausibility check so that the full path form is accepted.
DADiskRef DADiskCreateFromBSDName(const DASessionRef& session, std::string_view name) {
  if (!session) return nullptr;
  name = withoutDevPrefix(name);
  if (!plausibleName(name)) return nullptr;
  std::string bsdName(name);
  if (!session->backend()->store().find(bsdName)) return nullptr;
  return std::make_shared<const DADisk>(session, std::move(bsdName));
}

// Tries the store's own mount-point table first and falls back to stat(). A URL with no path or an
// empty path gives null.
DADiskRef DADiskCreateFromVolumePath(const DASessionRef& session, const plist::Url& volumePath) {
  if (!session) return nullptr;
  auto path = volumePath.path();
  if (!path || path->empty()) return nullptr;
  const DiskStore& store = session->backend()->store();
  if (auto name = store.bsdNameForMountPoint(*path)) {
    return std::make_shared<const DADisk>(session, *name);
  }
  // Not a mount point udisks2 reports (e.g. "/" on some systems): the block
  // device whose file system holds the path.
  struct stat info {};
  // A path that does not exist or cannot be stat'ed gives null, not an error.
  if (::stat(path->c_str(), &info) != 0) return nullptr;
  // st_dev is the device number of the file system holding the path, so any file below a mount
  // point finds that mount's disk.
  if (auto name = store.bsdNameForDeviceNumber(static_cast<std::uint64_t>(info.st_dev))) {
    return std::make_shared<const DADisk>(session, *name);
  }
  return nullptr;
}

std::string DADiskGetBSDName(const DADiskRef& disk) { return disk ? disk->bsdName() : ""; }

std::size_t DADiskGetHash(const DADiskRef& disk) { return disk ? disk->hash() : 0; }

// Null when the disk, its session or the store's record is missing. Each call reads the record
// afresh, so the dictionary reflects the latest facts.
std::optional<plist::Dictionary> DADiskCopyDescription(const DADiskRef& disk) {
  if (!disk || !disk->session()) return std::nullopt;
  auto record = disk->session()->backend()->store().find(disk->bsdName());
  if (!record) return std::nullopt;
  return std::move(record->description);
}

DADiskRef DADiskCopyWholeDisk(const DADiskRef& disk) {
  if (!disk || !disk->session()) return nullptr;
  const DiskStore& store = disk->session()->backend()->store();
  auto record = store.find(disk->bsdName());
  if (!record) return nullptr;
  // An empty wholeDisk means the disk is itself whole. The result is a new object for the same
  // name, equal to the argument but not the same pointer.
  if (!record->facts.wholeDisk)
    return std::make_shared<const DADisk>(disk->session(), disk->bsdName());
  // A partition whose parent device is no longer in the store gives null rather than a dangling
  // name.
  if (!store.find(*record->facts.wholeDisk)) return nullptr;
  return std::make_shared<const DADisk>(disk->session(), *record->facts.wholeDisk);
}

}  // namespace platform::diskarb
