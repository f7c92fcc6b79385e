// The kernel's mount table, /proc/<pid>/mountinfo: one line per mount,
//   36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue
// that is mount id, parent id, major:minor, root, mount point, per-mount
// options, optional fields, "-", file-system type, source, super options.
// The kernel writes a blank, tab, newline and backslash inside a field as an
// octal escape ("\040"), so blanks separate the fields. Every reader of the
// table goes through this parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char kMountInfoPath[] = "/proc/self/mountinfo";

struct MountInfoEntry {
  unsigned mountId = 0;
  unsigned parentId = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;                           // the mount's root inside its file system, decoded
  std::string mountPoint;                     // decoded
  std::string options;                        // the per-mount options ("rw,nosuid,relatime")
  std::vector<std::string> optionalFields{};  // "shared:1", "master:2" ...
  std::string fileSystemType;                 // decoded ("fuseblk", "ntfs3" ...)
  std::string source;                         // decoded ("/dev/sdb1"; may be empty)
  // As written: an option's value may hold an escaped comma ("\054"), so a
  // reader splits them at ',' first and then decodes each one.
  std::string superOptions{};
  // False when a backslash in root, mount point, type or source starts no
  // escape the kernel writes; it is then kept as written.
  bool escapesWellFormed = true;

  friend bool operator==(const MountInfoEntry&, const MountInfoEntry&) = default;
};

// A field with its escapes "\ooo" (octal 001 to 377) decoded; a backslash that
// starts no such escape is kept as written. /proc/swaps escapes the same way.
std::string unescapeMountField(std::string_view field);

// One line of the table (without its newline); none when it is malformed:
// a field missing or empty (only the source may be empty), a number or
// device number that is not one, no "-" after the optional fields, or more
// than three fields after it.
std::optional<MountInfoEntry> parseMountInfoLine(std::string_view line);

// Every well-formed line of a table, in order; empty and malformed lines are
// skipped.
std::vector<MountInfoEntry> parseMountInfo(std::string_view text);

// The table in the file at `path`; empty when it cannot be read.
std::vector<MountInfoEntry> readMountInfo(const std::string& path = kMountInfoPath);

}  // namespace platform
