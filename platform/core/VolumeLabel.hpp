// How long a volume name each file system holds, counted as the file system
// counts it, so that a rename refuses a name that its label tool would cut
// short (e2label and xfs_admin shorten a long name with no more than a
// warning) or refuse half-way: NTFS holds 128 UTF-16 code units, exFAT 11;
// FAT 11 bytes, ext2/3/4 16, XFS 12 and Btrfs 255 (bytes of the UTF-8 text,
// which never undercounts what the tool writes). And the names a label tool
// would read as one of its options, which a rename refuses too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Result.hpp"

namespace platform {

struct VolumeLabelLimit {
  std::size_t maximum;
  // Bytes of the UTF-8 text, else UTF-16 code units.
  bool countsBytes;
  // The volume in a sentence: "an NTFS volume".
  std::string_view volume;
};

// The longest volume name of `fsType` (blkid's names: "ntfs", "exfat",
// "vfat", "ext2", "ext3", "ext4", "xfs", "btrfs"); nothing for a file system
// not checked here.
inline std::optional<VolumeLabelLimit> volumeLabelLimit(std::string_view fsType) {
  if (fsType == "ntfs") return VolumeLabelLimit{128, false, "an NTFS volume"};
  if (fsType == "exfat") return VolumeLabelLimit{11, false, "an exFAT volume"};
  if (fsType == "vfat") return VolumeLabelLimit{11, true, "a FAT volume"};
  if (fsType == "ext2" || fsType == "ext3" || fsType == "ext4")
    return VolumeLabelLimit{16, true, "an ext2, ext3 or ext4 volume"};
  if (fsType == "xfs") return VolumeLabelLimit{12, true, "an XFS volume"};
  if (fsType == "btrfs") return VolumeLabelLimit{255, true, "a Btrfs volume"};
  return std::nullopt;
}

// UTF-16 code units of UTF-8 text: one per character, two for a character
// outside the basic plane (a four-byte sequence). A malformed byte counts one.
inline std::size_t utf16Units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 1;
    if (i + length > text.size()) length = 1;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

// How long `name` is as the file system of `limit` counts it.
inline std::size_t volumeLabelLength(const VolumeLabelLimit& limit, std::string_view name) {
  return limit.countsBytes ? name.size() : utf16Units(name);
}

// Refuses a name longer than the file system allows, with a message that
// says so; accepts every name of a file system not checked here.
inline Result<void> checkVolumeLabelLength(std::string_view fsType, std::string_view name) {
  const auto limit = volumeLabelLimit(fsType);
  if (!limit) return {};
  const std::size_t length = volumeLabelLength(*limit, name);
  if (length <= limit->maximum) return {};
  const std::string unit = limit->countsBytes ? " bytes" : " characters";
  return Error("The name is too long for " + std::string(limit->volume) + ": it has " +
               std::to_string(length) + unit + ", and at most " + std::to_string(limit->maximum) +
               " are allowed.");
}

// Whether the label tool of `fsType` (blkid's names) would read `name` as an
// option: ntfslabel, exfatlabel, fatlabel and btrfs take the new label as a
// plain argument after the device and parse it as an option when it begins
// with "-" (they print their usage and write nothing); e2label takes such a
// name as it is; xfs_admin takes the name as the argument of its -L, where
// "--" alone means "remove the name".
inline bool labelToolReadsAsOption(std::string_view fsType, std::string_view name) {
  if (fsType == "xfs") return name == "--";
  if (name.empty() || name.front() != '-') return false;
  return fsType == "ntfs" || fsType == "exfat" || fsType == "vfat" || fsType == "btrfs";
}

// Every check of a new volume name: the file system's length, then a name
// its label tool would read as an option, each refused with a sentence
// that says why.
inline Result<void> checkVolumeLabel(std::string_view fsType, std::string_view name) {
  if (auto fits = checkVolumeLabelLength(fsType, name); !fits) return fits;
  if (labelToolReadsAsOption(fsType, name)) {
    if (fsType == "xfs")
      return Error(
          "An XFS volume cannot be named \"--\": its label tool reads that as "
          "removing the name.");
    return Error("A volume name of this file system cannot begin with \"-\".");
  }
  return {};
}

}  // namespace platform
