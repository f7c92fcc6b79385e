// What probing an image file finds: its kind, size, encryption, partition
// table and the file systems on the whole image or on each partition.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools::hdiutil {

enum class ImageKind {
  Raw,   // sectors as they are on the disk
  Iso,   // an ISO 9660 optical-disc image
  Udif,  // a UDIF (.dmg) container, recognised but not readable here
};

struct FileSystemFacts {
  std::string type;  // as libblkid names it: "ntfs", "exfat", "vfat", "crypto_LUKS", ...
  std::string label;
  std::string uuid;
};

struct PartitionFacts {
  int number = 0;            // 1-based, as the kernel numbers partition devices
  std::uint64_t start = 0;   // in 512-byte sectors
  std::uint64_t length = 0;  // in 512-byte sectors
  std::string typeName;      // "Microsoft basic data", "HPFS/NTFS/exFAT", ...
  std::string typeCode;      // the GPT type GUID (upper case) or the MBR code ("0x07")
  std::string name;          // GPT partition name
  std::string uuid;          // GPT partition GUID (upper case) or the MBR "disk-id-nn"
  bool container = false;    // an MBR extended partition: holds further entries, no volume
  std::optional<FileSystemFacts> fileSystem;
};

struct ImageFacts {
  ImageKind kind = ImageKind::Raw;
  std::uint64_t sizeBytes = 0;
  std::uint32_t blockSize = 512;
  bool writable = false;
  bool encrypted = false;
  std::string scheme;  // partition table as libblkid names it: "gpt", "dos", or empty
  std::vector<PartitionFacts> partitions;
  std::optional<FileSystemFacts> wholeFileSystem;  // a file system or container on the whole image
};

}  // namespace tools::hdiutil
