// The mapping from a block device's Linux facts to the description
// dictionary; Keys.hpp says how each key is filled.
#include <sys/sysmacros.h>
#include <algorithm>
#include <cctype>

#include "platform/diskarb/DiskFacts.hpp"

#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/MountDriver.hpp"

namespace platform::diskarb {

namespace {

// Trims ASCII whitespace from both ends. Bytes are cast to unsigned char because isspace is
// undefined on negative char values.
std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// Byte-wise, so only ASCII letters change and UTF-8 sequences pass through untouched.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// At most 18 digits keeps value*10 + 9 below the int64 maximum, so no overflow is possible. An
// empty string or any non-digit gives nothing: "12" gives 12, "1a" nothing.
std::optional<std::int64_t> parseDigits(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Accepts an optional "0x"/"0X" prefix and then an even count of hex digits in either case.
// "0x50a1" gives bytes 0x50, 0xA1. An odd length, an empty rest or a non-hex digit gives nothing.
std::optional<plist::Data> hexBytes(std::string_view text) {
  if (startsWith(text, "0x") || startsWith(text, "0X")) text.remove_prefix(2);
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  plist::Data bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int high = nibble(text[i]);
    int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// For a whole disk, the content is its partition scheme, or "" when there is no table or it is of
// another kind. For a partition, it is the name of its partition type.
std::string mediaContent(const DiskFacts& facts) {
  if (!facts.wholeDisk) {
    if (facts.partitionTableType == "gpt") return "GUID_partition_scheme";
    if (facts.partitionTableType == "dos") return "FDisk_partition_scheme";
    return "";
  }
  const std::string type = lower(facts.partitionType);
  // Thirty-six characters is the textual length of a GUID, so such a type is passed on in upper
  // case.
  if (type.size() == 36) return upper(type);  // a GPT type GUID
  auto code = type;
  if (startsWith(code, "0x")) code = code.substr(2);
  // A single-digit code is padded so "0x7" and "07" compare alike: "0x7" becomes "07" and then
  // "Windows_NTFS". An unlisted code such as "8e" comes back as "0x8E".
  if (code.size() == 1) code = "0" + code;
  if (code == "07") return "Windows_NTFS";
  if (code == "0b" || code == "0c") return "DOS_FAT_32";
  if (code == "06" || code == "0e") return "DOS_FAT_16";
  if (code == "83") return "Linux";
  if (code == "ef") return "EFI";
  if (code.empty()) return "";
  return "0x" + upper(code);
}

// Only vfat gains a FAT version, and only when udisks2 reports FAT12, FAT16 or FAT32. Any ext type
// becomes "Linux ext4" and the like, and every other type is passed through unchanged.
std::string volumeType(const DiskFacts& facts) {
  const std::string& type = facts.idType;
  if (type == "ntfs") return "NTFS";
  if (type == "exfat") return "ExFAT";
  if (type == "vfat") {
    std::string version = upper(facts.idVersion);
    if (version == "FAT12" || version == "FAT16" || version == "FAT32") {
      return "MS-DOS (" + version + ")";
    }
    return "MS-DOS";
  }
  if (startsWith(type, "ext")) return "Linux " + type;
  return type;
}

// Checks run in a fixed order: loop first, then the drive's connection bus, then sysfs path
// fragments and the subsystem. Earlier matches win, so a USB path beats a later "/ata" match.
// Nothing is returned when none apply, and the caller then leaves the key out.
std::optional<std::string> deviceProtocol(const DiskFacts& facts) {
  if (facts.isLoop) return "Virtual Interface";
  const std::string bus = facts.drive ? facts.drive->connectionBus : std::string();
  if (bus == "usb") return "USB";
  if (bus == "sdio") return "Secure Digital";
  if (bus == "ieee1394") return "FireWire";
  const std::string& path = facts.deviceSysfsPath;
  if (path.find("/usb") != std::string::npos) return "USB";
  if (facts.deviceSubsystem == "nvme" || path.find("/nvme") != std::string::npos) {
    return "PCI-Express";
  }
  if (facts.deviceSubsystem == "mmc") return "Secure Digital";
  if (path.find("/ata") != std::string::npos) return "SATA";
  if (facts.deviceSubsystem == "virtio" || path.find("/virtio") != std::string::npos) {
    return "Virtio";
  }
  if (facts.deviceSubsystem == "scsi") return "SCSI";
  return std::nullopt;
}

// The freedesktop icon name: udisks2's hint where it gives one, else what
// follows from the drive's media and connection.
std::string iconName(const DiskFacts& facts) {
  // A hint from udisks2 always wins. The SD/MMC test must come before the plain "flash" test
  // because "flash_sd" also begins with "flash".
  if (!facts.hintIconName.empty()) return facts.hintIconName;
  const std::string media = facts.drive ? facts.drive->media : std::string();
  const std::string bus = facts.drive ? facts.drive->connectionBus : std::string();
  if (startsWith(media, "optical")) return "media-optical";
  if (startsWith(media, "flash_sd") || startsWith(media, "flash_mmc") || bus == "sdio" ||
      (!facts.isLoop && facts.deviceSubsystem == "mmc")) {
    return "media-flash-sd-mmc";
  }
  if (startsWith(media, "flash")) return "media-flash";
  if (bus == "usb") return "drive-removable-media-usb";
  // Loop devices count as removable, so an image gets the removable-media icon rather than a
  // hard-disk icon.
  bool removable =
      facts.isLoop || (facts.drive && (facts.drive->removable || facts.drive->mediaRemovable));
  return removable ? "drive-removable-media" : "drive-harddisk";
}

// No drive, as for a loop device, or non-optical media both give the generic kind.
std::string mediaKind(const DiskFacts& facts) {
  if (!facts.drive) return "IOMedia";
  const std::string& media = facts.drive->media;
  if (startsWith(media, "optical_cd")) return "IOCDMedia";
  if (startsWith(media, "optical_dvd")) return "IODVDMedia";
  if (startsWith(media, "optical_bd")) return "IOBDMedia";
  return "IOMedia";
}

// "/sys/block/sda" gives "/sys/block". A path with no slash, or whose only slash is the first
// character, gives "/".
std::string parentPath(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// For "nvme", the controller number is taken: "nvme0n1" gives 0. Otherwise, trailing digits are
// used: "loop3" gives 3 and "mmcblk0" gives 0. Otherwise, letters after a known prefix count base
// 26 from one: "sda" gives 0, "sdb" gives 1, "sdaa" gives 26. Any other name gives nothing.
std::optional<std::int64_t> wholeDiskUnit(std::string_view name) {
  if (startsWith(name, "nvme")) {
    auto rest = name.substr(4);
    auto end = rest.find_first_not_of("0123456789");
    return parseDigits(rest.substr(0, end));
  }
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  if (digits < name.size()) return parseDigits(name.substr(digits));
  for (std::string_view prefix : {"xvd", "sd", "vd", "hd"}) {
    if (!startsWith(name, prefix) || name.size() == prefix.size()) continue;
    std::int64_t index = 0;
    for (char c : name.substr(prefix.size())) {
      if (c < 'a' || c > 'z') return std::nullopt;
      index = index * 26 + (c - 'a' + 1);
    }
    return index - 1;
  }
  return std::nullopt;
}

// Deterministic in the serial and blind to letter case, because each byte is upper-cased, so
// "ab12-cd34" and "AB12-CD34" give the same UUID. Each hash fills eight bytes, lowest byte first.
plist::Uuid uuidFromSerial(std::string_view serial) {
  // Two FNV-1a hashes with different offsets give the sixteen bytes; the
  // version and variant bits mark it as a name-based UUID of our own.
  auto fnv = [&](std::uint64_t hash) {
    for (char c : serial) {
      hash ^= static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
      hash *= 0x100000001b3ULL;
    }
    return hash;
  };
  std::uint64_t a = fnv(0xcbf29ce484222325ULL);
  std::uint64_t b = fnv(0x84222325cbf29ce4ULL);
  plist::Uuid uuid;
  for (std::size_t i = 0; i < 8; ++i) {
    uuid.bytes[i] = static_cast<std::uint8_t>(a >> (8 * i));
    uuid.bytes[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
  }
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x80);  // version 8
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC variant
  return uuid;
}

// Builds a fresh dictionary on every call. Keys whose facts are missing are left out rather than
// set empty, except where noted below.
plist::Dictionary makeDescription(const DiskFacts& facts) {
  using namespace std::string_literals;
  plist::Dictionary d;
  const bool whole = !facts.wholeDisk.has_value();
  const std::string wholeName = facts.wholeDisk.value_or(facts.bsdName);
  // The unit comes from the whole disk's name, so "sdb1" and "sdb" both report unit 1.
  const auto unit = wholeDiskUnit(wholeName);

  d[kDADiskDescriptionAppearanceTimeKey] = facts.appearanceTime;

  // Device.
  std::string devicePath;
  if (facts.isLoop) {
    // A loop device has no device sysfs node of its own, so its whole disk's node with "/loop"
    // appended stands in for one.
    devicePath = facts.wholeSysfsPath + "/loop";
  } else if (!facts.deviceSysfsPath.empty()) {
    devicePath = facts.deviceSysfsPath;
  }
  if (!devicePath.empty()) {
    d[kDADiskDescriptionDevicePathKey] = "IOService:" + devicePath;
    d[kDADiskDescriptionBusPathKey] = parentPath(devicePath);
  }
  if (facts.drive && !facts.drive->connectionBus.empty()) {
    d[kDADiskDescriptionBusNameKey] = facts.drive->connectionBus;
  } else if (!facts.isLoop && !facts.deviceSubsystem.empty()) {
    d[kDADiskDescriptionBusNameKey] = facts.deviceSubsystem;
  }
  if (facts.drive && !facts.drive->wwn.empty()) {
    // Set only when the drive's WWN parses as hex bytes; otherwise the key is absent.
    if (auto bytes = hexBytes(facts.drive->wwn)) d[kDADiskDescriptionDeviceGUIDKey] = *bytes;
  }
  // Internal unless the device is a loop, or its drive is removable, has removable media, or sits
  // on USB, SDIO or FireWire.
  bool internal = !facts.isLoop;
  if (facts.drive) {
    const auto& bus = facts.drive->connectionBus;
    if (facts.drive->removable || facts.drive->mediaRemovable || bus == "usb" || bus == "sdio" ||
        bus == "ieee1394") {
      internal = false;
    }
  }
  d[kDADiskDescriptionDeviceInternalKey] = internal;
  // A loop device backed by a file is always "Disk Image". Otherwise, the trimmed drive model is
  // used if any.
  if (facts.isLoop && !facts.loopBackingFile.empty()) {
    d[kDADiskDescriptionDeviceModelKey] = "Disk Image"s;
  } else if (facts.drive && !trim(facts.drive->model).empty()) {
    d[kDADiskDescriptionDeviceModelKey] = trim(facts.drive->model);
  }
  if (auto protocol = deviceProtocol(facts)) d[kDADiskDescriptionDeviceProtocolKey] = *protocol;
  if (facts.drive && !trim(facts.drive->revision).empty()) {
    d[kDADiskDescriptionDeviceRevisionKey] = trim(facts.drive->revision);
  }
  if (unit) d[kDADiskDescriptionDeviceUnitKey] = *unit;
  if (facts.drive && !trim(facts.drive->vendor).empty()) {
    d[kDADiskDescriptionDeviceVendorKey] = trim(facts.drive->vendor);
  }

  // Media.
  d[kDADiskDescriptionMediaBlockSizeKey] = static_cast<std::int64_t>(facts.logicalBlockSize);
  // The major and minor numbers are split from the packed device number with the glibc macros.
  d[kDADiskDescriptionMediaBSDMajorKey] =
      static_cast<std::int64_t>(major(static_cast<dev_t>(facts.deviceNumber)));
  d[kDADiskDescriptionMediaBSDMinorKey] =
      static_cast<std::int64_t>(minor(static_cast<dev_t>(facts.deviceNumber)));
  d[kDADiskDescriptionMediaBSDNameKey] = facts.bsdName;
  if (unit) d[kDADiskDescriptionMediaBSDUnitKey] = *unit;
  d[kDADiskDescriptionMediaContentKey] = mediaContent(facts);
  d[kDADiskDescriptionMediaEjectableKey] = facts.isLoop || (facts.drive && facts.drive->ejectable);
  d[kDADiskDescriptionMediaIconKey] = plist::Dictionary{
      {"CFBundleIdentifier", "org.freedesktop.UDisks2"},
      {"IOBundleResourceFile", iconName(facts)},
  };
  d[kDADiskDescriptionMediaKindKey] = mediaKind(facts);
  // False only for a whole disk that carries a partition table. Partitions and unpartitioned whole
  // disks are leaves.
  d[kDADiskDescriptionMediaLeafKey] = !(whole && !facts.partitionTableType.empty());
  if (!whole) {
    d[kDADiskDescriptionMediaNameKey] = facts.partitionName;
  } else if (facts.isLoop) {
    d[kDADiskDescriptionMediaNameKey] = "Disk Image Media"s;
  } else if (facts.drive) {
    // Trimming twice handles an empty vendor or model: vendor "" and model "X" give "X Media", and
    // both empty give "Media". A whole non-loop disk with no drive gets no name.
    std::string name = trim(trim(facts.drive->vendor) + " " + trim(facts.drive->model));
    d[kDADiskDescriptionMediaNameKey] = name.empty() ? "Media"s : name + " Media";
  }
  if (!facts.sysfsPath.empty()) d[kDADiskDescriptionMediaPathKey] = "IOService:" + facts.sysfsPath;
  d[kDADiskDescriptionMediaRemovableKey] =
      !facts.isLoop && facts.drive && facts.drive->mediaRemovable;
  d[kDADiskDescriptionMediaSizeKey] = static_cast<unsigned long long>(facts.size);
  if (facts.drive && startsWith(facts.drive->media, "optical")) {
    d[kDADiskDescriptionMediaTypeKey] = facts.drive->media;
  }
  if (!whole) {
    // Only partitions get a media UUID, and only when their partition UUID parses.
    if (auto uuid = plist::Uuid::parse(facts.partitionUuid))
      d[kDADiskDescriptionMediaUUIDKey] = *uuid;
  }
  d[kDADiskDescriptionMediaWholeKey] = whole;
  d[kDADiskDescriptionMediaWritableKey] = !facts.readOnly;

  // Volume.
  if (facts.idUsage == "filesystem") {
    d[kDADiskDescriptionVolumeKindKey] = volumeKindOf(facts.idType, facts.mountedType);
    d[kDADiskDescriptionVolumeMountableKey] = facts.hasFilesystem;
    d[kDADiskDescriptionVolumeNameKey] = facts.idLabel;
    d[kDADiskDescriptionVolumeNetworkKey] = false;
    if (!facts.mountPoints.empty()) {
      // Of several mount points, only the first becomes the volume path.
      d[kDADiskDescriptionVolumePathKey] = plist::Url::fileUrl(facts.mountPoints.front(), true);
    }
    d[kDADiskDescriptionVolumeTypeKey] = volumeType(facts);
    if (!facts.idUuid.empty()) {
      // A UUID string that does not parse, such as a short "1A2B-3C4D" serial, is turned into a
      // stable UUID by uuidFromSerial. The raw string is kept under the identifier key either way.
      if (auto uuid = plist::Uuid::parse(facts.idUuid)) {
        d[kDADiskDescriptionVolumeUUIDKey] = *uuid;
      } else {
        d[kDADiskDescriptionVolumeUUIDKey] = uuidFromSerial(facts.idUuid);
      }
      d[kVolumeFileSystemIdentifierKey] = facts.idUuid;
    }
  }
  return d;
}

}  // namespace platform::diskarb
