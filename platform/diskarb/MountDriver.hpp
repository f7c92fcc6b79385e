// Which driver holds a mounted volume, as the kernel's mount table shows it,
// and the volume kind that follows: ntfs-3g's FUSE mount counts as this
// system's NTFS driver ("ntfs"); the kernel's own NTFS drivers are other
// drivers ("ntfs3", "kernel_ntfs"). An unmounted volume's kind is its file
// system's type.
#pragma once

#include <string>
#include <string_view>

namespace platform::diskarb {

// The file-system type of the topmost mount at `mountPoint` in a mountinfo
// text ("fuseblk", "ntfs3", "vfat" ...); "" when nothing is mounted there.
std::string mountedFileSystemType(std::string_view mountinfo, std::string_view mountPoint);

// Whether the topmost mount at `mountPoint` is read-only (its per-mount
// options hold "ro"); false when nothing is mounted there.
bool mountedReadOnly(std::string_view mountinfo, std::string_view mountPoint);

// /proc/self/mountinfo as it is now ("" when it cannot be read).
std::string readMountInfo(const std::string& path = "/proc/self/mountinfo");

// The description's volume kind: from the mounting driver when the volume is
// mounted (`mountedType` not empty), else from the file system's type
// (`idType`, with "vfat" named "msdos").
std::string volumeKindOf(const std::string& idType, const std::string& mountedType);

}  // namespace platform::diskarb
