// The helper's own configuration: a property list that only root may write,
// installed beside the D-Bus activation file. It binds each program the
// helper may run for a caller to the operations that may run it, names the
// exact command lines of the access test and the paths the installed-driver
// filter may look at, the folders under which it creates mount points,
// removes files and makes links, the polkit actions that authorise callers
// who are not root, and what stands for the NTFS driver's kernel side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Result.hpp"
#include "platform/plist/Value.hpp"

namespace helper {

// The operations that run a program the caller names, by selector: the keys
// of the configuration's "Programs" dictionary.
namespace operation {
inline constexpr std::string_view kCheckDisk =
    "checkDiskWithExecutablePath:forDiskIdentifier:reply:";
inline constexpr std::string_view kFormatNtfs =
    "formatNTFSDiskWithExecutablePath:forDiskIdentifier:newName:reply:";
inline constexpr std::string_view kEraseDisk =
    "formatDiskWithExecutablePath:forDiskIdentifier:fileSystem:newName:hasLeaf:reply:";
inline constexpr std::string_view kMountNtfs =
    "mountDiskWithMountNTFSExecutablePath:forDiskIdentifier:withMountOptions:atMountPoint:reply:";
inline constexpr std::string_view kDiskutilUnmount =
    "unmountDiskWithDiskUtilExecutablePath:forDiskIdentifier:reply:";
inline constexpr std::string_view kDiskutilMount =
    "mountDiskWithDiskUtilExecutablePath:forDiskIdentifier:reply:";
inline constexpr std::string_view kDiskutilRename =
    "renameUnmountedVolumeWithDiskUtilExecutablePath:forDiskIdentifier:toNewName:reply:";
}  // namespace operation

// One command line the access test may run, exactly as given.
struct CommandLine {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const CommandLine&) const = default;
};

struct HelperConfiguration {
  // Operation (selector) -> absolute paths of the programs a caller may name
  // for it. A program runs only for the operations it is bound to (the
  // helper's own /bin/mkdir and /bin/rm need no entry).
  std::map<std::string, std::vector<std::string>, std::less<>> programs;
  // The access test runs only these command lines (its program and its
  // probe paths).
  std::vector<CommandLine> fullDiskAccessTests;
  // The installed-driver filter answers only for these paths.
  std::vector<std::string> installedDriverPaths;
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
  // kernel module that provides it (when it is not built in), the one module
  // the helper loads.
  std::string kernelFileSystem = "fuseblk";
  std::string kernelModule = "fuse";
  // The identifier the application uses for the driver's kernel side.
  std::string driverBundleIdentifier = "com.velto.ntfs-support.kext";
  // Root of the file tree that stands for the driver's sysctl settings.
  std::string settingsRoot = "/run/vantrel-helper/sysctl";
  // Kernel log and the words that mark the driver's lines in it.
  std::string kernelLogPath = "/dev/kmsg";
  std::vector<std::string> kernelLogWords = {"ntfs", "fuse"};
  // The helper exits after this many seconds without a caller and without
  // work (D-Bus activation starts it again on the next call); 0 keeps it
  // running.
  std::int64_t idleExitSeconds = 60;

  // The programs bound to the operation.
  const std::vector<std::string>& programsFor(std::string_view operation) const;

  static HelperConfiguration fromValue(const platform::plist::Value& value);
  // Reads the file; it must be a regular file owned by root that neither
  // group nor others may write.
  static platform::Result<HelperConfiguration> load(const std::filesystem::path& path);
};

}  // namespace helper
