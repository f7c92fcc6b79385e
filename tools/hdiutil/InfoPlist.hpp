// Builds the property lists the verbs print from probed facts: imageinfo,
// isencrypted, udifderez and the names that describe schemes and volumes.
#pragma once

#include <string>

#include "platform/plist/Value.hpp"
#include "tools/hdiutil/ImageFacts.hpp"

namespace tools::hdiutil {

// "imageinfo": format, properties, size information and the partition list.
platform::plist::Value imageInfoPlist(const ImageFacts& facts);

// "isencrypted": {"encrypted": <bool>}.
platform::plist::Value encryptionPlist(const ImageFacts& facts);

// The partition-scheme word of imageinfo: "GUID", "MBR" or "none".
std::string schemeName(const std::string& blkidScheme);

// The key of a file system in "partition-filesystems": "NTFS", "ExFAT", "FAT",
// or libblkid's own name for any other.
std::string fileSystemKey(const std::string& blkidType);

}  // namespace tools::hdiutil
