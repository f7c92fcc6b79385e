// How long a volume name a file system holds, counted as the file system
// counts it (UTF-16 code units), so that a rename refuses a name that its
// label tool would cut short. NTFS holds 128 units, exFAT 11; other file
// systems are not checked here. And the names a label tool would read as one
// of its options (a leading "-"), which a rename refuses too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Result.hpp"

namespace platform {

// The most UTF-16 code units a volume name of `fsType` (blkid's names:
// "ntfs", "exfat") holds; nothing for a file system not checked here.
inline std::optional<std::size_t> volumeLabelLimit(std::string_view fsType) {
  if (fsType == "ntfs") return 128;
  if (fsType == "exfat") return 11;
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

// Refuses a name longer than the file system allows, with a message that
// says so; accepts every name of a file system not checked here.
inline Result<void> checkVolumeLabelLength(std::string_view fsType, std::string_view name) {
  const auto limit = volumeLabelLimit(fsType);
  if (!limit) return {};
  const std::size_t units = utf16Units(name);
  if (units <= *limit) return {};
  const std::string kind = fsType == "ntfs" ? "NTFS" : "exFAT";
  return Error("The name is too long for an " + kind + " volume: it has " + std::to_string(units) +
               " characters, and at most " + std::to_string(*limit) + " are allowed.");
}

// Whether the label tool of `fsType` (blkid's names) would read `name` as an
// option: ntfslabel, exfatlabel, fatlabel and btrfs take the new label as a
// plain argument after the device and parse it as an option when it begins
// with "-" (they print their usage and write nothing); e2label and
// xfs_admin take such a name as it is.
inline bool labelToolReadsAsOption(std::string_view fsType, std::string_view name) {
  if (name.empty() || name.front() != '-') return false;
  return fsType == "ntfs" || fsType == "exfat" || fsType == "vfat" || fsType == "btrfs";
}

// Every check of a new volume name: the file system's length, then a name
// its label tool would read as an option, each refused with a sentence
// that says why.
inline Result<void> checkVolumeLabel(std::string_view fsType, std::string_view name) {
  if (auto fits = checkVolumeLabelLength(fsType, name); !fits) return fits;
  if (labelToolReadsAsOption(fsType, name)) {
    return Error("A volume name of this file system cannot begin with \"-\".");
  }
  return {};
}

}  // namespace platform
