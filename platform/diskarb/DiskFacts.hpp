// What Linux tells about one block device (from udisks2 and sysfs), and the
// one mapping from those facts to the platform's description dictionary. Every
// backend fills DiskFacts and calls makeDescription, so the scripted backend
// of the tests goes through the same mapping as the udisks2 one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/Value.hpp"

namespace platform::diskarb {

struct DriveFacts {
  std::string vendor;
  std::string model;
  std::string revision;
  std::string wwn;            // hex, with or without "0x"
  std::string connectionBus;  // "usb", "sdio", "ieee1394" or ""
  std::string media;          // "optical_cd", "thumb", ... or ""
  bool removable = false;
  bool mediaRemovable = false;
  bool ejectable = false;
};

struct DiskFacts {
  std::string bsdName;                   // kernel name: "sdb1", "loop3p1"
  std::optional<std::string> wholeDisk;  // kernel name of the whole disk; none for a whole disk
  std::uint64_t deviceNumber = 0;        // dev_t (Block.DeviceNumber)
  std::uint64_t size = 0;                // bytes
  std::uint32_t logicalBlockSize = 512;
  bool readOnly = false;
  std::string sysfsPath;        // "/sys/devices/virtual/block/loop3/loop3p1"
  std::string wholeSysfsPath;   // sysfs path of the whole disk (itself for a whole disk)
  std::string deviceSysfsPath;  // resolved `device` link of the whole disk, "" if none
  std::string deviceSubsystem;  // "scsi", "nvme", "virtio", "mmc" ... or ""
  std::optional<DriveFacts> drive;

  // Loop devices: set for every loop whole disk and its partitions.
  bool isLoop = false;
  std::string loopBackingFile;  // "" when the loop has no backing file

  // Partition table of a whole disk: "gpt", "dos" or "" (none).
  std::string partitionTableType;
  // Partition facts (when wholeDisk is set).
  unsigned partitionNumber = 0;
  std::string partitionType;  // GPT type GUID or MBR "0x07"
  std::string partitionName;  // GPT name
  std::string partitionUuid;  // GPT partition GUID or MBR "xxxxxxxx-01"

  // Content (Block.Id*).
  std::string idUsage;    // "filesystem", "partitiontable", "crypto", ""
  std::string idType;     // "ntfs", "exfat", "vfat", ...
  std::string idVersion;  // "FAT32", ...
  std::string idLabel;
  std::string idUuid;
  std::string hintIconName;
  bool hasFilesystem = false;            // udisks2 offers the Filesystem interface
  std::vector<std::string> mountPoints;  // in udisks2's order
  // The file-system type the mount table shows at the first mount point
  // ("fuseblk" for ntfs-3g, "ntfs3" ...); "" when not mounted.
  std::string mountedType;

  // Seconds since 2001-01-01 UTC when the disk was first seen.
  double appearanceTime = 0;
};

// The unit number of a whole disk's kernel name (loop3 -> 3, nvme1n1 -> 1,
// sdc -> 2, mmcblk0 -> 0); nothing when the name has none.
std::optional<std::int64_t> wholeDiskUnit(std::string_view wholeDiskName);

// A stable UUID for a volume serial that is not a UUID (NTFS, FAT, exFAT):
// the same text always gives the same UUID.
plist::Uuid uuidFromSerial(std::string_view serial);

// The description dictionary (see Keys.hpp for how each key is filled).
plist::Dictionary makeDescription(const DiskFacts& facts);

}  // namespace platform::diskarb
