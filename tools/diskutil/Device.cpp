/*
 * Answers questions about a block device from several sources. stat gives the file type and device
 * number, the canonical path gives the kernel name, "/sys/class/block" gives partition facts,
 * mountinfo gives the mounts matched by device number, and libblkid probes give the type and
 * label. The error_code overloads keep the filesystem calls from throwing, so a failure becomes
 * false, empty or nothing.
 */
#include "tools/diskutil/Device.hpp"

#include <blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

namespace tools::diskutil {

namespace fs = std::filesystem;

bool isBlockDevice(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

std::optional<std::string> kernelName(const std::string& path) {
  std::error_code ec;
  // Symlinks are resolved first, so a link such as one under /dev/disk/by-label that leads to
  // /dev/sdb1 yields "sdb1".
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved.filename().string();
}

bool isPartition(const std::string& name) {
  std::error_code ec;
  return fs::exists("/sys/class/block/" + name + "/partition", ec);
}

std::vector<std::string> partitionsOf(const std::string& name) {
  std::vector<std::string> out;
  std::error_code ec;
  // If the folder cannot be opened, ec is set and the loop gets an end iterator, so the result is
  // empty.
  for (const auto& entry : fs::directory_iterator("/sys/class/block/" + name, ec)) {
    const std::string child = entry.path().filename().string();
    // A child is kept only when its name starts with the disk's name and it has a "partition"
    // file. This keeps "sdb1" under "sdb" and drops entries such as "queue".
    if (child.rfind(name, 0) == 0 && fs::exists(entry.path() / "partition", ec))
      out.push_back("/dev/" + child);
  }
  return out;
}

std::vector<DeviceMount> mountsWithNumber(dev_t device,
                                          const std::vector<platform::MountInfoEntry>& table) {
  std::vector<DeviceMount> out;
  for (const auto& entry : table)
    if (entry.major == major(device) && entry.minor == minor(device))
      out.push_back({entry.mountId, entry.mountPoint});
  return out;
}

std::vector<DeviceMount> mountsOf(const std::string& path, const std::string& mountInfo) {
  struct stat st {};
  // st_rdev is the number of the device the special file stands for. It is only looked at once
  // S_ISBLK has confirmed the path is a block device.
  if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  return mountsWithNumber(st.st_rdev, platform::readMountInfo(mountInfo));
}

std::optional<std::string> fileSystemType(const std::string& path) {
  blkid_probe probe = blkid_new_probe_from_filename(path.c_str());
  if (probe == nullptr) return std::nullopt;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
  std::optional<std::string> type;
  // safeprobe returns 0 only when exactly one file system is found, so an ambiguous or empty
  // device gives nothing.
  if (blkid_do_safeprobe(probe) == 0) {
    const char* value = nullptr;
    if (blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value != nullptr)
      type = value;
  }
  // The probe is freed on every path after it was created, whether or not a type was found.
  blkid_free_probe(probe);
  return type;
}

std::optional<std::string> volumeLabel(const std::string& path) {
  blkid_probe probe = blkid_new_probe_from_filename(path.c_str());
  if (probe == nullptr) return std::nullopt;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL);
  std::optional<std::string> label;
  if (blkid_do_safeprobe(probe) == 0) {
    const char* value = nullptr;
    // Once a probe succeeds, a missing LABEL becomes "" rather than nothing. Nothing is kept for a
    // device that cannot be probed or holds no file system.
    label = blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 && value != nullptr
                ? std::string(value)
                : std::string();
  }
  blkid_free_probe(probe);
  return label;
}

}  // namespace tools::diskutil
