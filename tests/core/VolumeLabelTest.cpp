// The checks of a new volume name, per file system: the names each label
// tool would read as an option, and the longest name each file system holds
// (at the limit, one beyond, and with multi-byte characters at the limit).
#include "platform/core/VolumeLabel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

const std::string e = "\xC3\xA9";              // é: 2 bytes, 1 UTF-16 unit
const std::string kanji = "\xE6\x97\xA5";      // 日: 3 bytes, 1 unit
const std::string smile = "\xF0\x9F\x98\x80";  // 😀: 4 bytes, 2 units
const std::string dash = "A volume name of this file system cannot begin with \"-\".";
const std::string xfsClears =
    "An XFS volume cannot be named \"--\": its label tool reads that as removing the name.";

std::string tooLong(const std::string& volume, std::size_t length, const char* unit,
                    std::size_t maximum) {
  return "The name is too long for " + volume + ": it has " + std::to_string(length) + " " + unit +
         ", and at most " + std::to_string(maximum) + " are allowed.";
}

struct Row {
  const char* fsType;
  std::string what;
  std::string name;
  // Empty: accepted.
  std::string refusal;
};

TEST(VolumeLabelChecks, WhatEachFileSystemRefusesAndWhy) {
  const std::vector<Row> rows = {
      // NTFS: 128 UTF-16 units; ntfslabel reads a leading "-" as an option.
      {"ntfs", "-", "-", dash},
      {"ntfs", "--", "--", dash},
      {"ntfs", "-x", "-x", dash},
      {"ntfs", "leading space", " -x", ""},
      {"ntfs", "dash inside", "Data-x", ""},
      {"ntfs", "empty", "", ""},
      {"ntfs", "at the limit", repeat("a", 128), ""},
      {"ntfs", "one beyond", repeat("a", 129), tooLong("an NTFS volume", 129, "characters", 128)},
      {"ntfs", "two-byte characters at the limit", repeat(e, 128), ""},
      {"ntfs", "characters outside the basic plane at the limit", repeat(smile, 64), ""},
      {"ntfs", "one unit beyond with them", repeat(smile, 64) + "a",
       tooLong("an NTFS volume", 129, "characters", 128)},
      {"ntfs", "a long name beginning with -", "-" + repeat("a", 128),
       tooLong("an NTFS volume", 129, "characters", 128)},
      // exFAT: 11 UTF-16 units; exfatlabel reads a leading "-" as an option.
      {"exfat", "-", "-", dash},
      {"exfat", "--", "--", dash},
      {"exfat", "leading space", " -x", ""},
      {"exfat", "empty", "", ""},
      {"exfat", "at the limit", repeat("a", 11), ""},
      {"exfat", "one beyond", repeat("a", 12), tooLong("an exFAT volume", 12, "characters", 11)},
      {"exfat", "three-byte characters at the limit", repeat(kanji, 11), ""},
      {"exfat", "characters outside the basic plane one beyond", repeat(smile, 6),
       tooLong("an exFAT volume", 12, "characters", 11)},
      // FAT: 11 bytes; fatlabel reads a leading "-" as an option.
      {"vfat", "-", "-", dash},
      {"vfat", "--", "--", dash},
      {"vfat", "leading space", " -x", ""},
      {"vfat", "empty", "", ""},
      {"vfat", "at the limit", repeat("A", 11), ""},
      {"vfat", "one beyond", repeat("A", 12), tooLong("a FAT volume", 12, "bytes", 11)},
      {"vfat", "two-byte characters at the limit", repeat(e, 5) + "A", ""},
      {"vfat", "two-byte characters one beyond", repeat(e, 6),
       tooLong("a FAT volume", 12, "bytes", 11)},
      // Btrfs: 255 bytes; btrfs reads a leading "-" as an option.
      {"btrfs", "-", "-", dash},
      {"btrfs", "--", "--", dash},
      {"btrfs", "leading space", " -x", ""},
      {"btrfs", "empty", "", ""},
      {"btrfs", "at the limit", repeat("a", 255), ""},
      {"btrfs", "one beyond", repeat("a", 256), tooLong("a Btrfs volume", 256, "bytes", 255)},
      {"btrfs", "three-byte characters at the limit", repeat(kanji, 85), ""},
      {"btrfs", "four-byte characters one beyond", repeat(smile, 64),
       tooLong("a Btrfs volume", 256, "bytes", 255)},
      // ext2/3/4: 16 bytes; e2label takes a leading "-" as part of the name.
      {"ext4", "-", "-", ""},
      {"ext4", "--", "--", ""},
      {"ext4", "-x", "-x", ""},
      {"ext4", "leading space", " -x", ""},
      {"ext4", "empty", "", ""},
      {"ext4", "at the limit", repeat("a", 16), ""},
      {"ext4", "one beyond", repeat("a", 17),
       tooLong("an ext2, ext3 or ext4 volume", 17, "bytes", 16)},
      {"ext4", "four-byte characters at the limit", repeat(smile, 4), ""},
      {"ext4", "a character cut in two at the limit", repeat("a", 15) + e,
       tooLong("an ext2, ext3 or ext4 volume", 17, "bytes", 16)},
      {"ext3", "one beyond", repeat("a", 17),
       tooLong("an ext2, ext3 or ext4 volume", 17, "bytes", 16)},
      {"ext2", "at the limit", repeat("a", 16), ""},
      // XFS: 12 bytes; xfs_admin takes the name as the argument of -L, so a
      // leading "-" is part of it, but "--" alone removes the name.
      {"xfs", "-", "-", ""},
      {"xfs", "--", "--", xfsClears},
      {"xfs", "---", "---", ""},
      {"xfs", "-x", "-x", ""},
      {"xfs", "leading space", " -x", ""},
      {"xfs", "empty", "", ""},
      {"xfs", "at the limit", repeat("a", 12), ""},
      {"xfs", "one beyond", repeat("a", 13), tooLong("an XFS volume", 13, "bytes", 12)},
      {"xfs", "three-byte characters at the limit", repeat(kanji, 4), ""},
      {"xfs", "three-byte characters one beyond", repeat(kanji, 4) + "a",
       tooLong("an XFS volume", 13, "bytes", 12)},
      // A file system not checked here: every name passes to its tool.
      {"iso9660", "-", "-", ""},
      {"", "long", repeat("a", 300), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.fsType) + ", " + row.what);
    const auto checked = platform::checkVolumeLabel(row.fsType, row.name);
    if (row.refusal.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message;
    } else if (checked.ok()) {
      ADD_FAILURE() << "accepted; expected: " << row.refusal;
    } else {
      EXPECT_EQ(checked.error().message, row.refusal);
    }
    // For a name that fits, the option rule alone decides.
    if (platform::checkVolumeLabelLength(row.fsType, row.name).ok()) {
      EXPECT_EQ(platform::labelToolReadsAsOption(row.fsType, row.name), !row.refusal.empty());
    }
  }
}

}  // namespace
