// The helper's own configuration: a property list that only root may write,
// installed beside the D-Bus activation file. It names the programs the
// helper may run for a caller, the folders under which it creates mount
// points, removes files and makes links, the polkit actions that authorise
// callers who are not root, and what stands for the NTFS driver's kernel side.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"
#include "platform/plist/Value.hpp"

namespace helper {

struct HelperConfiguration {
  // Absolute paths of the programs a caller may name (the helper's own
  // /bin/mkdir and /bin/rm need no entry).
  std::vector<std::string> allowedPrograms;
  // Mount points are created and removed only below this folder.
  std::string mountRoot = "/Volumes";
  // The uninstall operation removes only below these folders.
  std::vector<std::string> removableRoots;
  // Symbolic links are made only below these folders.
  std::vector<std::string> linkRoots;
  // The polkit actions for operations that change disks or the system, and
  // for those that only read the helper's and the driver's state.
  std::string polkitAction = "com.velto.mac.utility.website.ntfs.HelperTool.manage-disks";
  std::string polkitReadAction = "com.velto.mac.utility.website.ntfs.HelperTool.read-state";

  // The driver's kernel side: the file system type it provides and the
  // kernel module that provides it (when it is not built in).
  std::string kernelFileSystem = "fuseblk";
  std::string kernelModule = "fuse";
  // The identifier the application uses for the driver's kernel side.
  std::string driverBundleIdentifier = "com.velto.ntfs-support.kext";
  // Root of the file tree that stands for the driver's sysctl settings.
  std::string settingsRoot = "/run/vantrel-helper/sysctl";
  // Kernel log and the words that mark the driver's lines in it.
  std::string kernelLogPath = "/dev/kmsg";
  std::vector<std::string> kernelLogWords = {"ntfs", "fuse"};

  static HelperConfiguration fromValue(const platform::plist::Value& value);
  // Reads the file; it must be a regular file owned by root that neither
  // group nor others may write.
  static platform::Result<HelperConfiguration> load(const std::filesystem::path& path);
};

}  // namespace helper
