/*
 * Translates probed ImageFacts into the dictionaries that imageinfo and isencrypted print, mapping
 * libblkid's scheme and file-system names to the words those lists use. imageInfoPlist fills the
 * top-level format, property and size keys, then a partitions dictionary. Its entries come from
 * partitionEntry, which needs only one PartitionFacts and whether the table is GPT.
 */
#include "tools/hdiutil/InfoPlist.hpp"

#include <utility>

namespace tools::hdiutil {

using platform::plist::Array;
using platform::plist::Dictionary;
using platform::plist::Value;

// Any other libblkid scheme name is returned unchanged; an empty scheme means no partition table
// was found.
std::string schemeName(const std::string& blkidScheme) {
  if (blkidScheme == "gpt") return "GUID";
  if (blkidScheme == "dos") return "MBR";
  if (blkidScheme.empty()) return "none";
  return blkidScheme;
}

std::string fileSystemKey(const std::string& blkidType) {
  if (blkidType == "ntfs") return "NTFS";
  if (blkidType == "exfat") return "ExFAT";
  if (blkidType == "vfat") return "FAT";
  return blkidType;
}

namespace {

Value partitionEntry(const PartitionFacts& partition, bool gpt) {
  Dictionary entry;
  entry["partition-number"] = partition.number;
  entry["partition-start"] = static_cast<unsigned long long>(partition.start);
  entry["partition-length"] = static_cast<unsigned long long>(partition.length);
  // Uses the raw type code when libblkid gave no readable name, e.g. "0x07" for an MBR entry.
  entry["partition-hint"] = partition.typeName.empty() ? partition.typeCode : partition.typeName;
  entry["partition-synthesized"] = false;
  if (gpt) {
    // GPT names both the type and the partition itself with GUIDs.
    if (!partition.typeCode.empty()) entry["partition-hint-UUID"] = partition.typeCode;
    // For MBR tables neither UUID key is written, even though uuid then holds a "disk-id-nn"
    // value.
    if (!partition.uuid.empty()) entry["partition-UUID"] = partition.uuid;
  }
  if (!partition.name.empty()) entry["partition-name"] = partition.name;
  if (partition.fileSystem) {
    Dictionary fileSystems;
    // A single key, the mapped type, whose value is the volume label, which may be empty.
    fileSystems[fileSystemKey(partition.fileSystem->type)] = partition.fileSystem->label;
    entry["partition-filesystems"] = std::move(fileSystems);
  }
  return entry;
}

}  // namespace

Value imageInfoPlist(const ImageFacts& facts) {
  Dictionary info;
  const bool iso = facts.kind == ImageKind::Iso;
  // Both Raw and Udif kinds take the raw branches here; only Iso differs.
  info["Format"] = iso ? "UDTO" : "RAW*";
  info["Format Description"] =
      iso ? "DVD/CD-R master for export" : (facts.writable ? "raw read/write" : "raw read-only");
  info["Class Name"] = "CRawDiskImage";
  info["Checksum Type"] = "none";

  Dictionary properties;
  properties["Encrypted"] = facts.encrypted;
  properties["Partitioned"] = !facts.scheme.empty();
  properties["Compressed"] = false;
  properties["Checksummed"] = false;
  properties["Kernel Compatible"] = true;  // the kernel's loop driver reads it as it is
  properties["Software License Agreement"] = false;
  info["Properties"] = std::move(properties);

  Dictionary size;
  size["Total Bytes"] = static_cast<unsigned long long>(facts.sizeBytes);
  // Counted in 512-byte units regardless of blockSize, e.g. 1048576 bytes gives 2048.
  size["Sector Count"] = static_cast<unsigned long long>(facts.sizeBytes / 512);
  info["Size Information"] = std::move(size);

  Dictionary partitions;
  partitions["partition-scheme"] = schemeName(facts.scheme);
  partitions["block-size"] = facts.blockSize;
  // Only a writable image that is not ISO is appendable; ISO images are the only burnable ones.
  partitions["appendable"] = facts.writable && !iso;
  partitions["burnable"] = iso;
  // Without a partition table the image is one volume: no list, so readers
  // look at the whole device instead of partition devices that do not exist.
  if (!facts.scheme.empty()) {
    Array entries;
    // Decides per entry whether the GUID keys are emitted.
    const bool gpt = facts.scheme == "gpt";
    for (const PartitionFacts& partition : facts.partitions) {
      entries.push_back(partitionEntry(partition, gpt));
    }
    partitions["partitions"] = std::move(entries);
  }
  info["partitions"] = std::move(partitions);
  return info;
}

// Carries only the encrypted flag, with the same value as "Encrypted" in imageinfo's Properties.
Value encryptionPlist(const ImageFacts& facts) {
  Dictionary result;
  result["encrypted"] = facts.encrypted;
  return result;
}

}  // namespace tools::hdiutil
