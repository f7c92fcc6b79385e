// The disks the running system stands on, by device number: every block
// device that holds a file system mounted anywhere but below the folders
// where volumes come and go (the removable-media folders /media and
// /run/media, and the helper's own mount root), or a swap area; the devices
// beneath them (device mapper, LVM, md, every member of a multi-device
// btrfs) and their whole disks; and on those disks the EFI system partition
// and the extended boot loader partition (XBOOTLDR) even when unmounted or
// behind an idle automount. Read from the mount table, the swap list, sysfs
// and udev's device records, so a disk unknown to udisks2 is found as well.
// A mount counts by its device number; its source only for a btrfs, whose
// number is anonymous.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace helper {

class SystemDisks {
 public:
  struct Sources {
    std::string sysfs = "/sys";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string swaps = "/proc/swaps";
    // udev's record of each block device ("b<major>:<minor>"), which names a
    // partition's type (ID_PART_ENTRY_TYPE).
    std::string udevData = "/run/udev/data";
    // Mounts below these folders are volumes that come and go, not the
    // system's.
    std::vector<std::string> servedFolders = {"/media", "/run/media"};
    // The block device that a path is (a device node) or lies on (a file).
    std::function<std::optional<dev_t>(const std::string& path)> deviceOf = &deviceOfPath;
  };

  SystemDisks() : SystemDisks(Sources{}) {}
  explicit SystemDisks(Sources sources) : sources_(std::move(sources)) {}

  // Read afresh on every call: mounts and swap areas change while the helper runs.
  std::set<dev_t> devices() const;

  static std::optional<dev_t> deviceOfPath(const std::string& path);

 private:
  void addWithDisks(dev_t device, std::set<dev_t>& out) const;
  bool isServed(const std::string& mountPoint) const;
  // Every member of a multi-device btrfs that has one member in `out`.
  void addBtrfsMembers(std::set<dev_t>& out) const;
  // The EFI system and XBOOTLDR partitions of the whole disks in `out`.
  void addBootPartitions(std::set<dev_t>& out) const;

  Sources sources_;
};

}  // namespace helper
