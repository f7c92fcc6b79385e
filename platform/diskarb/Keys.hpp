// The keys of a disk's description dictionary, with the same literal strings
// as on the platform. How each key is filled on Linux (from udisks2 and sysfs)
// is written beside it; DiskFacts.cpp does the filling for every backend.
#pragma once

namespace platform::diskarb {

// Seconds since 2001-01-01 UTC (a real) at which this process first saw the disk.
inline constexpr const char* kDADiskDescriptionAppearanceTimeKey = "DAAppearanceTime";

// Drive.ConnectionBus ("usb", "sdio", "ieee1394") or else the subsystem of the
// whole disk's sysfs device ("scsi", "nvme", "virtio", "mmc"); absent for loops.
inline constexpr const char* kDADiskDescriptionBusNameKey = "DABusName";
// The sysfs path of the parent of the device entry (the bus), as Linux names
// it ("/sys/devices/pci0000:00/..."), without the registry's plane prefix.
inline constexpr const char* kDADiskDescriptionBusPathKey = "DABusPath";
// Data: the bytes of Drive.WWN (hex); absent when the drive has none.
inline constexpr const char* kDADiskDescriptionDeviceGUIDKey = "DADeviceGUID";
// Boolean: false for loops and for drives that are removable, have removable
// media or sit on usb/sdio/ieee1394; true otherwise.
inline constexpr const char* kDADiskDescriptionDeviceInternalKey = "DADeviceInternal";
// "Disk Image" for a loop device with a backing file; else Drive.Model (or the
// sysfs device/model attribute).
inline constexpr const char* kDADiskDescriptionDeviceModelKey = "DADeviceModel";
// "IOService:" + sysfs path of the device entry: the whole disk's `device`
// link resolved, or for a loop device "<whole disk sysfs dir>/loop", so that
// its parent entry is the loop disk itself, which carries "image-path".
inline constexpr const char* kDADiskDescriptionDevicePathKey = "DADevicePath";
// "Virtual Interface" (loop), "USB", "Secure Digital", "FireWire",
// "PCI-Express" (nvme), "SATA" (ata), "SCSI", "Virtio"; absent when unknown.
inline constexpr const char* kDADiskDescriptionDeviceProtocolKey = "DADeviceProtocol";
// Drive.Revision; absent when empty.
inline constexpr const char* kDADiskDescriptionDeviceRevisionKey = "DADeviceRevision";
// Number: the unit of the whole disk (loop3 -> 3, nvme1n1 -> 1, sdc -> 2, mmcblk0 -> 0).
inline constexpr const char* kDADiskDescriptionDeviceUnitKey = "DADeviceUnit";
// Drive.Vendor; absent when empty.
inline constexpr const char* kDADiskDescriptionDeviceVendorKey = "DADeviceVendor";

// Number: the logical block size of the whole disk (sysfs queue/logical_block_size).
inline constexpr const char* kDADiskDescriptionMediaBlockSizeKey = "DAMediaBlockSize";
// Numbers: major and minor of Block.DeviceNumber.
inline constexpr const char* kDADiskDescriptionMediaBSDMajorKey = "DAMediaBSDMajor";
inline constexpr const char* kDADiskDescriptionMediaBSDMinorKey = "DAMediaBSDMinor";
// The kernel name: "sdb1", "loop3p1", "nvme0n1p2".
inline constexpr const char* kDADiskDescriptionMediaBSDNameKey = "DAMediaBSDName";
// Number: the unit of the whole disk, as kDADiskDescriptionDeviceUnitKey.
inline constexpr const char* kDADiskDescriptionMediaBSDUnitKey = "DAMediaBSDUnit";
// Whole disk: "GUID_partition_scheme" (gpt), "FDisk_partition_scheme" (dos) or
// "" (no table). Partition: the GPT type GUID in upper case, or for MBR a name
// for the common types ("Windows_NTFS" 0x07, "DOS_FAT_32" 0x0b/0x0c,
// "DOS_FAT_16" 0x06/0x0e, "Linux" 0x83, "EFI" 0xef) else "0x" + two hex digits.
inline constexpr const char* kDADiskDescriptionMediaContentKey = "DAMediaContent";
// Boolean: Drive.Ejectable, and true for every loop device (eject detaches it).
inline constexpr const char* kDADiskDescriptionMediaEjectableKey = "DAMediaEjectable";
// Dictionary {"CFBundleIdentifier": "org.freedesktop.UDisks2",
// "IOBundleResourceFile": a freedesktop icon name: Block.HintIconName, else
// from the drive: "media-optical" (optical media), "media-flash-sd-mmc" (SD or
// MMC media, or an sdio/mmc connection), "media-flash" (other flash media),
// "drive-removable-media-usb" (USB), "drive-removable-media" (loop devices and
// other removable drives), "drive-harddisk" (everything else)}.
inline constexpr const char* kDADiskDescriptionMediaIconKey = "DAMediaIcon";
// "IOMedia", or "IOCDMedia" / "IODVDMedia" / "IOBDMedia" for optical media.
inline constexpr const char* kDADiskDescriptionMediaKindKey = "DAMediaKind";
// Boolean: false for a whole disk holding a partition table, true otherwise.
inline constexpr const char* kDADiskDescriptionMediaLeafKey = "DAMediaLeaf";
// Partition: Partition.Name (may be ""). Whole disk: "Disk Image Media" for a
// loop, else "<Drive.Vendor> <Drive.Model> Media" trimmed.
inline constexpr const char* kDADiskDescriptionMediaNameKey = "DAMediaName";
// "IOService:" + the sysfs path of the block device; platform::iokit reads it.
inline constexpr const char* kDADiskDescriptionMediaPathKey = "DAMediaPath";
// Boolean: Drive.MediaRemovable; false for loops.
inline constexpr const char* kDADiskDescriptionMediaRemovableKey = "DAMediaRemovable";
// Number (unsigned): Block.Size in bytes.
inline constexpr const char* kDADiskDescriptionMediaSizeKey = "DAMediaSize";
// Optical media only: Drive.Media ("optical_cd", ...); absent otherwise.
inline constexpr const char* kDADiskDescriptionMediaTypeKey = "DAMediaType";
// UUID: Partition.UUID when it is a UUID (GPT); absent otherwise.
inline constexpr const char* kDADiskDescriptionMediaUUIDKey = "DAMediaUUID";
// Boolean: true when the block device is no partition.
inline constexpr const char* kDADiskDescriptionMediaWholeKey = "DAMediaWhole";
// Boolean: not Block.ReadOnly.
inline constexpr const char* kDADiskDescriptionMediaWritableKey = "DAMediaWritable";

// The keys below are present only when the device holds a file system
// (Block.IdUsage "filesystem").
// The volume kind. Unmounted: Block.IdType with "vfat" named "msdos" as on
// the platform ("ntfs", "exfat", "ext4" ...). Mounted: decided by the driver
// that holds the volume, as /proc/self/mountinfo shows it at the first mount
// point: the kernel's "ntfs3" gives "ntfs3" and the kernel's legacy "ntfs"
// gives "kernel_ntfs" (other NTFS drivers than this system's); any other
// driver, ntfs-3g's FUSE mount ("fuseblk") among them, keeps the type above.
inline constexpr const char* kDADiskDescriptionVolumeKindKey = "DAVolumeKind";
// Boolean: true when udisks2 offers the Filesystem interface.
inline constexpr const char* kDADiskDescriptionVolumeMountableKey = "DAVolumeMountable";
// Block.IdLabel (may be "").
inline constexpr const char* kDADiskDescriptionVolumeNameKey = "DAVolumeName";
// Boolean: always false (block devices only).
inline constexpr const char* kDADiskDescriptionVolumeNetworkKey = "DAVolumeNetwork";
// Directory file URL of the first of Filesystem.MountPoints; absent when unmounted.
inline constexpr const char* kDADiskDescriptionVolumePathKey = "DAVolumePath";
// A readable name: "NTFS", "ExFAT", "MS-DOS (FAT32)", "Linux ext4" ..., else Block.IdType.
inline constexpr const char* kDADiskDescriptionVolumeTypeKey = "DAVolumeType";
// UUID: Block.IdUUID when it is a UUID; a serial number that is not one (NTFS,
// FAT, exFAT) becomes a stable name-based UUID derived from it.
inline constexpr const char* kDADiskDescriptionVolumeUUIDKey = "DAVolumeUUID";

// A key of our own, which the platform does not have: the file system's
// identifier exactly as the system shows it (Block.IdUUID, what blkid and
// lsblk print: "2105C7F93AE1BF35" for NTFS, "7FDF-FB5A" for exFAT, the
// lower-case UUID of ext4); present with the volume keys, when not empty.
inline constexpr const char* kVolumeFileSystemIdentifierKey = "QLVolumeFileSystemIdentifier";

}  // namespace platform::diskarb
