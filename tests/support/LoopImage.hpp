// Disk images attached as loop devices for system tests: made by the test
// (mkntfs, mkfs.exfat, mkfs.vfat, sfdisk), attached with partition scanning
// and without autoclear, and always detached again (any volume still
// mounted from them is unmounted first).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"

namespace quellon::testsupport {

// A file system for an image or a partition: "ntfs", "exfat", "vfat" or ""
// (left empty).
struct FileSystemSpec {
  std::string type;
  std::string label;
};

struct PartitionSpec {
  FileSystemSpec fileSystem;
  std::uint64_t sizeBytes = 0;  // 0: the rest of the disk (last partition only)
};

class LoopImage {
 public:
  static constexpr std::uint64_t kMiB = 1024 * 1024;

  // An image of `sizeBytes` holding one file system directly (no partition table).
  static platform::Result<std::unique_ptr<LoopImage>> withFileSystem(
      FileSystemSpec fileSystem, std::uint64_t sizeBytes = 32 * kMiB);
  // An image with a partition table ("gpt" or "dos") and the given partitions,
  // each formatted before the image is attached.
  static platform::Result<std::unique_ptr<LoopImage>> withPartitions(
      std::string table, std::vector<PartitionSpec> partitions,
      std::uint64_t sizeBytes = 64 * kMiB);
  // An image file only (not attached), e.g. to attach through udisks2 later.
  static platform::Result<std::string> makeImageFile(FileSystemSpec fileSystem,
                                                     std::uint64_t sizeBytes = 32 * kMiB);

  // Attaches an image file made earlier (makeImageFile); the LoopImage owns
  // the file from then on and removes it at the end.
  static platform::Result<std::unique_ptr<LoopImage>> attachFile(std::string imagePath);

  ~LoopImage();
  LoopImage(const LoopImage&) = delete;
  LoopImage& operator=(const LoopImage&) = delete;

  const std::string& imagePath() const { return imagePath_; }
  const std::string& device() const { return device_; }  // "/dev/loop3"
  std::string name() const;                              // "loop3"
  std::string partitionName(unsigned number) const;      // "loop3p1"
  std::string partitionDevice(unsigned number) const;    // "/dev/loop3p1"
  bool attached() const { return !device_.empty(); }
  // Byte offset of a partition inside the image (0 for an unpartitioned image).
  std::uint64_t partitionOffset(unsigned number) const;
  // The partition's device node once it is there (up to five seconds),
  // asking the kernel to reread the table while it is not: for a table that
  // something else wrote after the image was attached.
  platform::Result<std::string> waitForPartition(unsigned number) const;

  // Unmounts what is mounted from the device, detaches it (idempotent).
  platform::Result<void> detach();
  // Forgets the device without detaching (after something else detached it).
  void forgetDevice() { device_.clear(); }

 private:
  LoopImage(std::string imagePath, std::vector<std::uint64_t> offsets)
      : imagePath_(std::move(imagePath)), offsets_(std::move(offsets)) {}
  platform::Result<void> attach(bool expectPartitions);

  std::string imagePath_;
  std::string device_;
  std::vector<std::uint64_t> offsets_;
};

// Runs a system program (looked up in /usr/sbin, /usr/bin, /sbin, /bin) and
// returns its standard output, or an error carrying its standard error.
platform::Result<std::string> runProgram(const std::string& program,
                                         std::vector<std::string> arguments);

// Waits for udev to handle every queued event.
void settleUdev();

// Makes the NTFS volume starting at `offset` in `imagePath` unmountable while
// it still probes as NTFS: the mirror of its master file table no longer
// matches the table.
platform::Result<void> damageNtfsMasterFileTable(const std::string& imagePath,
                                                 std::uint64_t offset);

// Puts a file named `name` holding `bytes` into the root folder of the
// unmounted NTFS volume that fills `imagePath` (ntfscp).
platform::Result<void> putNtfsFile(const std::string& imagePath, const std::string& name,
                                   const std::string& bytes);

// Marks the unmounted NTFS volume in `imagePath` hibernated, as ntfs-3g
// sees it: a hiberfil.sys of a page or more in its root that begins "hibr".
platform::Result<void> markNtfsHibernated(const std::string& imagePath);

// The NTFS volume flags as ntfsinfo prints them: "0x0000" for a clean
// volume, "0x0001 DIRTY" for one marked dirty.
platform::Result<std::string> ntfsVolumeFlags(const std::string& device);

// Unmounts every mount whose source is `device` or one of its partitions.
void unmountAllFrom(const std::string& device);

}  // namespace quellon::testsupport
