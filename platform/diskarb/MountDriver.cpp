/*
 * Looks up one mount point in a kernel mount-table text and reports the file-system type and
 * read-only state of the last entry listed there. volumeKindOf then turns that mounted type, or
 * the identified type when unmounted, into the description's volume kind. Callers read the table
 * once with readMountInfo and pass the same text to each lookup.
 */
#include "platform/diskarb/MountDriver.hpp"

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/core/MountInfo.hpp"

namespace platform::diskarb {

namespace {

// The topmost entry at `mountPoint`: a later mount on the same point covers
// earlier ones.
std::optional<MountInfoEntry> topmostEntry(std::string_view mountinfo,
                                           std::string_view mountPoint) {
  std::optional<MountInfoEntry> found;
  for (auto& entry : parseMountInfo(mountinfo))
    if (entry.mountPoint == mountPoint) found = std::move(entry);
  return found;
}

}  // namespace

std::string mountedFileSystemType(std::string_view mountinfo, std::string_view mountPoint) {
  auto entry = topmostEntry(mountinfo, mountPoint);
  return entry ? entry->fileSystemType : std::string();
}

bool mountedReadOnly(std::string_view mountinfo, std::string_view mountPoint) {
  auto entry = topmostEntry(mountinfo, mountPoint);
  if (!entry) return false;
  // The options field is split on commas and only an exact "ro" counts. Example: "rw,relatime"
  // gives false.
  std::istringstream options(entry->options);
  std::string option;
  while (std::getline(options, option, ',')) {
    if (option == "ro") return true;
  }
  return false;
}

std::string readMountInfo(const std::string& path) {
  std::ifstream in(path);
  // An unreadable file gives "", which the lookups see as nothing mounted anywhere.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string volumeKindOf(const std::string& idType, const std::string& mountedType) {
  // The mounted type is checked first. Examples: mounted "ntfs3" gives "ntfs3"; mounted "fuseblk"
  // with idType "ntfs" gives "ntfs"; unmounted "vfat" gives "msdos".
  if (mountedType == "ntfs3") return "ntfs3";
  if (mountedType == "ntfs") return "kernel_ntfs";
  if (idType == "vfat") return "msdos";
  return idType;
}

}  // namespace platform::diskarb
