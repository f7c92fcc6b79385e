// What each diskutil verb does on Linux: erasing to exFAT with mkfs.exfat
// (and sfdisk for a new partition table), mounting through udisks2
// (udisksctl), unmounting what the mount table lists for the device by
// handle (MountRemoval.hpp), renaming an unmounted volume with its file system's
// label tool. Progress goes to standard output, failures to standard error;
// the result is the exit status (0 on success).
#pragma once

#include <string>

#include "tools/diskutil/Command.hpp"

namespace tools::diskutil {

struct ToolPaths {
  std::string mkfsExfat = "/usr/sbin/mkfs.exfat";
  std::string sfdisk = "/usr/sbin/sfdisk";
  std::string udisksctl = "/usr/bin/udisksctl";
  std::string udevadm = "/bin/udevadm";
  std::string partx = "/usr/bin/partx";
  std::string ntfslabel = "/sbin/ntfslabel";
  std::string exfatlabel = "/usr/sbin/exfatlabel";
  std::string fatlabel = "/usr/sbin/fatlabel";
};

int runCommand(const Command& command, const ToolPaths& tools = {});

}  // namespace tools::diskutil
