/*
 * Attaches files to loop devices and detaches them, asking udisks2 first and using the kernel's
 * loop-control and loop ioctls when that service is unavailable. After attaching, it waits for the
 * device nodes to appear. addPartitionDevices uses BLKPG to add partition devices the kernel did
 * not create, letting udev settle around each round. The sysfs readers under /sys/block and
 * /sys/class/block find the loops backing a file, their partitions, their partscan state and
 * device numbers. Attaching and addPartitionDevices rely on loopPartitions to know which nodes to
 * wait for.
 */
#include "tools/hdiutil/LoopDevice.hpp"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/core/UniqueFd.hpp"
#include "platform/diskarb/Return.hpp"
#include "platform/diskarb/udisks2/LoopSetup.hpp"
#include "platform/foundation/Task.hpp"

namespace tools::hdiutil {
namespace fs = std::filesystem;
namespace {

using platform::UniqueFd;

platform::Error errnoError(const std::string& what, int error) {
  return platform::Error(what + ": " + std::strerror(error), error);
}

// Returns the first line without its newline; a missing file gives an empty string, which callers'
// comparisons with "0" or "1" then treat as no match.
std::string readLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool isWholeLoopName(const std::string& name) {
  // regex_match needs the whole string to match, so "loop4" passes and "loop4p1" does not.
  static const std::regex pattern("loop[0-9]+");
  return std::regex_match(name, pattern);
}

void waitForNode(const std::string& path) {
  // Polls up to 100 times every 20 ms, about two seconds, and returns quietly on timeout; callers
  // that depend on the node check for it themselves.
  for (int i = 0; i < 100 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits until udev has handled the events queued so far, when udev runs.
void settleDeviceEvents() {
  // The first executable udevadm found is run and its result ignored; when none exists, a fixed
  // 100 ms pause is used instead.
  for (const char* path : {"/usr/bin/udevadm", "/bin/udevadm", "/sbin/udevadm"}) {
    if (::access(path, X_OK) != 0) continue;
    platform::foundation::Task task;
    task.executablePath = path;
    task.arguments = {"settle", "--timeout=5"};
    (void)task.run();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The kernel's own loop interface, for where udisks2 is not running: only
// root may use it.
platform::Result<std::string> attachWithKernel(const fs::path& file, const UniqueFd& backing,
                                               const LoopOptions& options) {
  UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control.valid()) {
    const int error = errno;
    // Permission errors get a message about administrator rights; other errors keep the plain
    // errno text.
    if (error == EACCES || error == EPERM) {
      return platform::Error("loop devices need administrator rights (/dev/loop-control: " +
                                 std::string(std::strerror(error)) + ")",
                             error);
    }
    return errnoError("/dev/loop-control", error);
  }

  // Another process may take the free device between the two calls: retry.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Gives the number of a free loop device; the ioctl's negative result means none could be
    // found or made.
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) return errnoError("no free loop device", errno);
    const std::string device = "/dev/loop" + std::to_string(number);
    waitForNode(device);
    // The loop device is writable only when opened for writing. (Closing it
    // then makes udev re-read the partition table: see addPartitionDevices.)
    UniqueFd loop(::open(device.c_str(), (options.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
    if (!loop.valid()) return errnoError(device, errno);

    // LOOP_CONFIGURE sets the backing file, offset, size limit and flags in one ioctl; EBUSY means
    // another process took the device since GET_FREE, so the loop retries up to ten times.
    loop_config config{};
    config.fd = static_cast<__u32>(backing.get());
    // A zero size limit is passed as is, so the device reaches the end of the file, matching
    // LoopOptions.
    config.info.lo_offset = options.offset;
    config.info.lo_sizelimit = options.sizeLimit;
    __u32 flags = 0;
    if (options.readOnly) flags |= static_cast<__u32>(LO_FLAGS_READ_ONLY);
    if (options.partitionScan) flags |= static_cast<__u32>(LO_FLAGS_PARTSCAN);
    config.info.lo_flags = flags;
    const std::string name = fs::absolute(file).string();
    // The name is cut to LO_NAME_SIZE - 1 bytes; the last byte stays zero because config was
    // value-initialised.
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), name.c_str(), LO_NAME_SIZE - 1);
    if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0) {
      // Waits only for the partition devices that sysfs already lists for this loop.
      if (options.partitionScan) {
        for (const std::string& partition : loopPartitions("loop" + std::to_string(number))) {
          waitForNode("/dev/" + partition);
        }
      }
      return device;
    }
    // Any error other than EBUSY ends the attempts at once.
    if (errno != EBUSY) return errnoError("cannot attach " + file.string(), errno);
  }
  return platform::Error("cannot attach " + file.string() + ": every loop device stayed busy",
                         EBUSY);
}

}  // namespace

platform::Result<std::string> attachLoop(const fs::path& file, const LoopOptions& options) {
  // The backing file is opened in the same mode as the loop, and its descriptor rather than its
  // path is given to udisks2 or the kernel.
  UniqueFd backing(::open(file.c_str(), (options.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
  if (!backing.valid()) return errnoError(file.string(), errno);

  namespace udisks2 = platform::diskarb::udisks2;
  udisks2::LoopSetupOptions request;
  request.readOnly = options.readOnly;
  request.partitionScan = options.partitionScan;
  request.offset = options.offset;
  request.size = options.sizeLimit;
  auto device = udisks2::loopSetup(backing.get(), request);
  if (device) {
    waitForNode(*device);
    if (options.partitionScan) {
      const std::string name = fs::path(*device).filename().string();
      for (const std::string& partition : loopPartitions(name)) waitForNode("/dev/" + partition);
    }
    return device;
  }
  // Only an unavailable service falls back to the kernel; other udisks2 failures are reported,
  // with a privilege refusal as EPERM and anything else as EIO.
  if (device.error().code == udisks2::kLoopServiceUnavailable) {
    return attachWithKernel(file, backing, options);
  }
  if (device.error().code == platform::diskarb::kDAReturnNotPrivileged) {
    return platform::Error("cannot attach " + file.string() +
                               ": this user may not attach disk images (" + device.error().message +
                               ")",
                           EPERM);
  }
  return platform::Error("cannot attach " + file.string() + ": " + device.error().message, EIO);
}

platform::Result<void> addPartitionDevices(const std::string& devicePath,
                                           const std::vector<PartitionPlace>& partitions) {
  const std::string loopName = fs::path(devicePath).filename().string();
  // A re-read of the table (udev does one when someone closes the device
  // after writing, as attaching did) removes the devices again: let udev
  // finish, add, let udev finish, check.
  settleDeviceEvents();
  // True when any requested number lacks a sysfs entry; e.g. wanting 1 and 2 with only loop4p1
  // present gives true.
  auto missing = [&] {
    const auto existing = loopPartitions(loopName);
    return std::any_of(partitions.begin(), partitions.end(), [&](const PartitionPlace& place) {
      const std::string name = loopName + "p" + std::to_string(place.number);
      return std::find(existing.begin(), existing.end(), name) == existing.end();
    });
  };
  if (!missing()) return {};
  // Opened read-only, so closing it does not cause the partition-table re-read that a close after
  // opening for writing brings.
  UniqueFd loop(::open(devicePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!loop.valid()) {
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      return platform::Error(
          "the partitions of " + devicePath +
              " cannot be made: this system's kernel reads no partition tables, and adding "
              "partition devices needs administrator rights",
          error);
    }
    return errnoError(devicePath, error);
  }
  // At most three rounds: each adds the devices still missing, then settles, since a re-read may
  // remove them again; a round that adds none ends the loop.
  for (int round = 0; round < 3; ++round) {
    const auto existing = loopPartitions(loopName);
    bool addedAny = false;
    for (const PartitionPlace& place : partitions) {
      const std::string name = loopName + "p" + std::to_string(place.number);
      if (std::find(existing.begin(), existing.end(), name) != existing.end()) continue;
      blkpg_partition partition{};
      partition.start = static_cast<long long>(place.offset);
      partition.length = static_cast<long long>(place.length);
      partition.pno = place.number;
      blkpg_ioctl_arg request{};
      request.op = BLKPG_ADD_PARTITION;
      request.datalen = sizeof partition;
      request.data = &partition;
      // EBUSY is not treated as failure and still counts as added, so another settle and recheck
      // follow.
      if (::ioctl(loop.get(), BLKPG, &request) != 0 && errno != EBUSY) {
        return errnoError("cannot add partition device " + name, errno);
      }
      addedAny = true;
    }
    if (!addedAny) break;
    settleDeviceEvents();
  }
  // The final check waits for each node and fails on the first one that is still absent.
  for (const PartitionPlace& place : partitions) {
    const std::string node = "/dev/" + loopName + "p" + std::to_string(place.number);
    waitForNode(node);
    if (!fs::exists(node)) return platform::Error("partition device " + node + " did not appear");
  }
  return {};
}

platform::Result<void> detachLoop(const std::string& devicePath) {
  namespace udisks2 = platform::diskarb::udisks2;
  const std::string name = fs::path(devicePath).filename().string();
  // udisks2 is asked first; when it is unavailable or does not know the device, the kernel ioctl
  // below is used, and any other udisks2 error is returned.
  auto deleted = udisks2::loopDelete(devicePath);
  if (!deleted && deleted.error().code != udisks2::kLoopServiceUnavailable &&
      deleted.error().code != platform::diskarb::kDAReturnNotFound) {
    if (deleted.error().code == platform::diskarb::kDAReturnNotPrivileged) {
      return platform::Error("cannot detach " + devicePath + ": this user may not detach it (" +
                                 deleted.error().message + ")",
                             EPERM);
    }
    return platform::Error("cannot detach " + devicePath + ": " + deleted.error().message, EIO);
  }
  if (!deleted) {
    // No udisks2, or one that does not know the device yet: the kernel's way.
    UniqueFd loop(::open(devicePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!loop.valid()) return errnoError(devicePath, errno);
    if (::ioctl(loop.get(), LOOP_CLR_FD, 0) != 0)
      return errnoError("cannot detach " + devicePath, errno);
  }
  // The backing_file entry disappears once the kernel has finished the detach; polled up to 250
  // times every 20 ms, about five seconds.
  const fs::path backing = fs::path("/sys/block") / name / "loop" / "backing_file";
  for (int i = 0; i < 250 && fs::exists(backing); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (fs::exists(backing)) {
    return platform::Error(devicePath + " is still in use; it is detached when it is closed",
                           kDetachDeferred);
  }
  return {};
}

std::vector<std::string> loopsBackedBy(const fs::path& file) {
  std::vector<std::string> names;
  struct stat target {};
  // A file that cannot be stat'ed gives an empty list.
  if (::stat(file.c_str(), &target) != 0) return names;
  std::error_code ec;
  // The error_code form turns an unreadable /sys/block into no entries instead of an exception.
  for (const auto& entry : fs::directory_iterator("/sys/block", ec)) {
    const std::string name = entry.path().filename().string();
    if (!isWholeLoopName(name)) continue;
    const fs::path loopDir = entry.path() / "loop";
    if (!fs::exists(loopDir / "backing_file")) continue;
    // Only attachments starting at the file's first byte count; a loop set up on a byte range with
    // a nonzero offset is skipped.
    if (readLine(loopDir / "offset") != "0") continue;
    // Compare by inode: the recorded path may be stale or spelled differently.
    const std::string devText = readLine(loopDir / "backing_file");
    struct stat backing {};
    if (::stat(devText.c_str(), &backing) == 0 && backing.st_dev == target.st_dev &&
        backing.st_ino == target.st_ino) {
      names.push_back(name);
    }
  }
  // Sorted as strings, so "loop10" comes before "loop2".
  std::sort(names.begin(), names.end());
  return names;
}

bool partitionScanEnabled(const std::string& loopName) {
  return readLine(fs::path("/sys/block") / loopName / "loop" / "partscan") == "1";
}

std::vector<std::string> loopPartitions(const std::string& loopName) {
  std::vector<std::pair<int, std::string>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path("/sys/block") / loopName, ec)) {
    const std::string name = entry.path().filename().string();
    // Skips entries not named with this loop's "p" prefix; only entries with a partition file are
    // kept, and that file gives the number used for ordering.
    if (name.rfind(loopName + "p", 0) != 0) continue;
    if (!fs::exists(entry.path() / "partition")) continue;
    int number = 0;
    const std::string text = readLine(entry.path() / "partition");
    auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc()) continue;
    found.emplace_back(number, name);
  }
  // Sorted by number, so loop4p2 comes before loop4p10.
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& item : found) names.push_back(std::move(item.second));
  return names;
}

platform::Result<std::string> wholeLoopName(const fs::path& devicePath) {
  std::error_code ec;
  // Resolves links, so a symlink to /dev/loop4p2 is handled like the node itself; a missing path
  // is an error.
  const fs::path resolved = fs::canonical(devicePath, ec);
  if (ec) return platform::Error(devicePath.string() + ": " + ec.message(), ec.value());
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
    return platform::Error(devicePath.string() + ": not a disk image device");
  }
  // /sys/dev/block/M:m points into /sys/devices/.../block/loop4[/loop4p2].
  const fs::path sysPath = fs::canonical("/sys/dev/block/" + std::to_string(major(info.st_rdev)) +
                                             ":" + std::to_string(minor(info.st_rdev)),
                                         ec);
  if (ec) return platform::Error(devicePath.string() + ": not a disk image device");
  std::string name = sysPath.filename().string();
  // A partition's sysfs directory sits inside its whole device's directory: loop4p2 gives loop4.
  if (fs::exists(sysPath / "partition")) name = sysPath.parent_path().filename().string();
  // Requires a backing_file, so loop devices with nothing attached and disks that are not loop
  // devices are rejected.
  if (!isWholeLoopName(name) ||
      !fs::exists(fs::path("/sys/block") / name / "loop" / "backing_file")) {
    return platform::Error(devicePath.string() + ": not an attached disk image device");
  }
  return name;
}

std::optional<DeviceNumber> deviceNumber(const std::string& blockName) {
  // The dev file holds "major:minor", e.g. "259:3" gives {259, 3}; a missing file or one without a
  // colon gives nullopt.
  const std::string text = readLine(fs::path("/sys/class/block") / blockName / "dev");
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // stoul throws on text with no leading digits or out of range, and that is turned into nullopt.
  try {
    return DeviceNumber{static_cast<unsigned>(std::stoul(text.substr(0, colon))),
                        static_cast<unsigned>(std::stoul(text.substr(colon + 1)))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tools::hdiutil
