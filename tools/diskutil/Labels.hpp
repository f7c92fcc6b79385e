// Volume labels as each file system takes them.
#pragma once

#include <string>

namespace tools::diskutil {

// exFAT holds at most 11 UTF-16 code units: the longest prefix of whole
// characters that fits.
std::string exfatLabel(const std::string& name);

// The name of a disk's first partition: "loop0" -> "loop0p1", "sdb" -> "sdb1".
std::string firstPartitionName(const std::string& diskName);

}  // namespace tools::diskutil
