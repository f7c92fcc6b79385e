// udisks2 properties and sysfs facts to DiskFacts (see Facts.hpp).
#include "platform/diskarb/udisks2/Facts.hpp"

#include "platform/diskarb/udisks2/Names.hpp"

namespace platform::diskarb::udisks2 {

namespace {

// "/dev/sdb1" gives "sdb1"; a path without a slash is returned whole.
std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Strips all trailing NULs of udisks2's byte strings; the inverse of bytesOf below.
std::string byteString(const Bytes& bytes) {
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Appends exactly one NUL, so bytesOf("/dev/sdb") read back with byteString gives "/dev/sdb"
// again.
Bytes bytesOf(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

std::optional<DiskFacts> factsFromProperties(const Objects& objects, const Interfaces& interfaces,
                                             const SysfsSource& source) {
  using names::kBlock;
  DiskFacts facts;
  const std::string device = byteString(property<Bytes>(interfaces, kBlock, "Device"));
  // An object without a device node cannot be named, so it gets no facts.
  if (device.empty()) return std::nullopt;
  facts.bsdName = baseName(device);
  facts.size = property<std::uint64_t>(interfaces, kBlock, "Size");
  if (facts.size == 0) return std::nullopt;  // no media (an unused loop, an empty drive)
  facts.deviceNumber = property<std::uint64_t>(interfaces, kBlock, "DeviceNumber");
  facts.readOnly = property<bool>(interfaces, kBlock, "ReadOnly");
  facts.idUsage = property<std::string>(interfaces, kBlock, "IdUsage");
  facts.idType = property<std::string>(interfaces, kBlock, "IdType");
  facts.idVersion = property<std::string>(interfaces, kBlock, "IdVersion");
  facts.idLabel = property<std::string>(interfaces, kBlock, "IdLabel");
  facts.idUuid = property<std::string>(interfaces, kBlock, "IdUUID");
  facts.hintIconName = property<std::string>(interfaces, kBlock, "HintIconName");

  // Without a sysfs reader every sysfs field stays at its SysfsFacts default.
  const SysfsFacts sysfs =
      source.facts ? source.facts(facts.bsdName, facts.deviceNumber) : SysfsFacts{};
  facts.sysfsPath = sysfs.sysfsPath;
  facts.wholeSysfsPath = sysfs.wholeSysfsPath;
  facts.deviceSysfsPath = sysfs.deviceSysfsPath;
  facts.deviceSubsystem = sysfs.deviceSubsystem;
  facts.logicalBlockSize = sysfs.logicalBlockSize;

  // `whole` points at the object that holds the loop and drive facts. That is the object itself
  // unless it is a partition whose table object is known.
  const Interfaces* whole = &interfaces;
  if (interfaces.count(names::kPartition) != 0) {
    facts.partitionNumber = property<std::uint32_t>(interfaces, names::kPartition, "Number");
    facts.partitionType = property<std::string>(interfaces, names::kPartition, "Type");
    facts.partitionName = property<std::string>(interfaces, names::kPartition, "Name");
    facts.partitionUuid = property<std::string>(interfaces, names::kPartition, "UUID");
    // Table is the object path of the partition-table object; its Block.Device names the whole
    // disk.
    auto table = property<std::string>(interfaces, names::kPartition, "Table");
    if (auto it = objects.find(table); it != objects.end()) {
      whole = &it->second;
      auto wholeDevice = byteString(property<Bytes>(it->second, kBlock, "Device"));
      if (!wholeDevice.empty()) facts.wholeDisk = baseName(wholeDevice);
    }
  }
  // When udisks2 names no table (or it is not in `objects`), the whole-disk name comes from sysfs.
  if (!facts.wholeDisk && !sysfs.wholeName.empty()) facts.wholeDisk = sysfs.wholeName;
  if (whole == &interfaces && facts.wholeDisk) {
    // The partition's table object is not known yet: find the whole disk by name.
    for (const auto& [path, other] : objects) {
      auto otherDevice = byteString(property<Bytes>(other, kBlock, "Device"));
      if (!otherDevice.empty() && baseName(otherDevice) == *facts.wholeDisk) {
        whole = &other;
        break;
      }
    }
  }
  // Read from this object only, so only a disk that itself carries a partition table gets a type.
  facts.partitionTableType = property<std::string>(interfaces, names::kPartitionTable, "Type");
  // Partitions inherit loop status and backing file from the whole disk's Loop interface; sysfs
  // can also mark a loop that udisks2 does not show yet.
  facts.isLoop = sysfs.isLoop || whole->count(names::kLoop) != 0;
  facts.loopBackingFile = byteString(property<Bytes>(*whole, names::kLoop, "BackingFile"));
  if (facts.isLoop && facts.loopBackingFile.empty() && !sysfs.wholeSysfsPath.empty() &&
      source.loopBackingFile) {
    // udisks2 can lag behind the kernel right after an attach.
    facts.loopBackingFile = source.loopBackingFile(sysfs.wholeSysfsPath);
  }

  facts.hasFilesystem = interfaces.count(names::kFilesystem) != 0;
  // Empty mount-point entries are dropped; an unmounted file system leaves mountPoints empty.
  for (const auto& point : property<ByteStrings>(interfaces, names::kFilesystem, "MountPoints")) {
    auto text = byteString(point);
    if (!text.empty()) facts.mountPoints.push_back(text);
  }

  // The drive is read from the whole disk's Drive path, so partitions report their disk's drive.
  // When that object is not in `objects`, drive stays unset.
  auto drivePath = property<std::string>(*whole, kBlock, "Drive");
  if (auto it = objects.find(drivePath); it != objects.end()) {
    const Interfaces& drive = it->second;
    using names::kDrive;
    DriveFacts d;
    d.vendor = property<std::string>(drive, kDrive, "Vendor");
    d.model = property<std::string>(drive, kDrive, "Model");
    d.revision = property<std::string>(drive, kDrive, "Revision");
    d.wwn = property<std::string>(drive, kDrive, "WWN");
    d.connectionBus = property<std::string>(drive, kDrive, "ConnectionBus");
    d.media = property<std::string>(drive, kDrive, "Media");
    d.removable = property<bool>(drive, kDrive, "Removable");
    d.mediaRemovable = property<bool>(drive, kDrive, "MediaRemovable");
    d.ejectable = property<bool>(drive, kDrive, "Ejectable");
    facts.drive = d;
  }
  return facts;
}

}  // namespace platform::diskarb::udisks2
