// Volume labels as each file system takes them.
#pragma once

#include <cstddef>
#include <string>

namespace tools::diskutil {

// The longest prefix of whole characters of `name` (UTF-8) that fits in
// `units` UTF-16 code units.
std::string labelPrefix(const std::string& name, std::size_t units);

// exFAT holds at most 11 UTF-16 code units.
std::string exfatLabel(const std::string& name);
// NTFS holds at most 128 (ntfslabel would cut a longer name itself).
std::string ntfsLabel(const std::string& name);

// The label tools read an argument that begins with "-" as an option, and
// none of them takes "--" to end the options: such a name is never passed.
bool isReadAsAnOption(const std::string& name);

// Whether the label read back from a volume is the one that was written
// (FAT labels are compared without case and trailing blanks, as the file
// system keeps them).
bool labelMatches(const std::string& fileSystemType, const std::string& written,
                  const std::string& readBack);

// The name of a disk's first partition: "loop0" -> "loop0p1", "sdb" -> "sdb1".
std::string firstPartitionName(const std::string& diskName);

}  // namespace tools::diskutil
