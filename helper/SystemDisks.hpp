// The disks the running system stands on: the block devices that hold "/",
// /usr, /boot (and what is mounted below it) or a swap area, the devices beneath them (device
// mapper, md) and their whole disks, by device number. Read from the mount table, the swap list and
// sysfs, so that a disk unknown to udisks2 is found as well.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace helper {

class SystemDisks {
 public:
  struct Sources {
    std::string sysfs = "/sys";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string swaps = "/proc/swaps";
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

  Sources sources_;
};

}  // namespace helper
