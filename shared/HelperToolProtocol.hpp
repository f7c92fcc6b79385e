// HelperToolProtocol: the interface between the application and its
// privileged helper, Vantrel-Helper, with its 18 operations in their fixed
// order. The application calls it through a proxy of an XPC connection; the
// helper implements it as its exported object. helperToolInterface() is the
// one table of selectors that both sides use.
//
// Every reply block is called exactly once. A string that the platform may
// send as nil is a std::optional (no value: nil). The two operations without
// a reply block (revealFSDir:, addLinkPath:forDiskPath:) are one-way: they
// are sent without expecting a reply, and nobody waits for them. Every
// argument is bounded by what its operation can use (a path by PATH_MAX, a
// volume name by 512 bytes, a list by 32 paths); the helper refuses larger
// ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/Interface.hpp"
#include "platform/xpc/Wire.hpp"

namespace shared {

// The Mach service of the helper, which is also its bus name.
inline constexpr const char* kHelperToolMachServiceName =
    "com.velto.mac.utility.website.ntfs.HelperTool";

class HelperToolProtocol {
 public:
  using BOOL = platform::xpc::BOOL;
  using OptionalString = platform::xpc::OptionalString;
  using StringArray = platform::xpc::StringArray;
  using OptionalDictionary = platform::xpc::OptionalDictionary;

  using VersionReply = std::function<void(OptionalString version)>;
  using KextLoadReply = std::function<void(std::uint64_t state, std::int32_t kextReturn)>;
  using KextInfosReply = std::function<void(OptionalDictionary infos)>;
  using OutputReply = std::function<void(OptionalString output, std::int32_t exitStatus)>;
  using StatusReply = std::function<void(std::int32_t exitStatus)>;
  using GrantedReply = std::function<void(bool granted)>;
  using SysctlReply = std::function<void(OptionalString error, std::int32_t errorNumber)>;
  using MountLogReply = std::function<void(OptionalString log, std::int32_t status)>;
  using PathsReply = std::function<void(StringArray existingPaths)>;

  virtual ~HelperToolProtocol() = default;

  // 1 getVersionWithReply:
  virtual void getVersionWithReply(VersionReply reply) = 0;
  // 2 loadInstalledKernelExtensionAtPath:reply:
  virtual void loadInstalledKernelExtensionAtPath(std::string kextPath, KextLoadReply reply) = 0;
  // 3 getLoadedKernelExtensionInfosWithBundleIdentifier:reply: (nil or empty: all)
  virtual void getLoadedKernelExtensionInfosWithBundleIdentifier(OptionalString bundleIdentifier,
                                                                 KextInfosReply reply) = 0;
  // 4 loadInstalledKernelExtensionWithBundleId:reply:
  virtual void loadInstalledKernelExtensionWithBundleId(std::string bundleIdentifier,
                                                        KextLoadReply reply) = 0;
  // 5 checkDiskWithExecutablePath:forDiskIdentifier:reply:
  virtual void checkDiskWithExecutablePath(std::string toolPath, std::string diskIdentifier,
                                           OutputReply reply) = 0;
  // 6 formatNTFSDiskWithExecutablePath:forDiskIdentifier:newName:reply:
  virtual void formatNTFSDiskWithExecutablePath(std::string toolPath, std::string diskIdentifier,
                                                std::string newName, OutputReply reply) = 0;
  // 7 formatDiskWithExecutablePath:forDiskIdentifier:fileSystem:newName:hasLeaf:reply:
  virtual void formatDiskWithExecutablePath(std::string toolPath, std::string diskIdentifier,
                                            std::int32_t fileSystem, std::string newName,
                                            BOOL hasLeaf, OutputReply reply) = 0;
  // 8 uninstallKextAndFileSystem:andFileSytemBundlePath:reply:
  virtual void uninstallKextAndFileSystem(std::string kextPath, std::string fileSystemBundlePath,
                                          StatusReply reply) = 0;
  // 9 empiricalTestForFullDiskAccessWithCommand:withParams:reply:
  virtual void empiricalTestForFullDiskAccessWithCommand(std::string commandPath,
                                                         StringArray parameters,
                                                         GrantedReply reply) = 0;
  // 10 mountDiskWithMountNTFSExecutablePath:forDiskIdentifier:withMountOptions:atMountPoint:reply:
  virtual void mountDiskWithMountNTFSExecutablePath(std::string toolPath,
                                                    std::string diskIdentifier,
                                                    std::string mountOptions,
                                                    std::string mountPoint, OutputReply reply) = 0;
  // 11 unmountDiskWithDiskUtilExecutablePath:forDiskIdentifier:reply:
  virtual void unmountDiskWithDiskUtilExecutablePath(std::string toolPath,
                                                     std::string diskIdentifier,
                                                     OutputReply reply) = 0;
  // 12 mountDiskWithDiskUtilExecutablePath:forDiskIdentifier:reply:
  virtual void mountDiskWithDiskUtilExecutablePath(std::string toolPath, std::string diskIdentifier,
                                                   OutputReply reply) = 0;
  // 13 renameUnmountedVolumeWithDiskUtilExecutablePath:forDiskIdentifier:toNewName:reply:
  virtual void renameUnmountedVolumeWithDiskUtilExecutablePath(std::string toolPath,
                                                               std::string diskIdentifier,
                                                               std::string newName,
                                                               OutputReply reply) = 0;
  // 14 sysctlConfigureKextHibernateCheckWithValue:reply:
  virtual void sysctlConfigureKextHibernateCheckWithValue(BOOL value, SysctlReply reply) = 0;
  // 15 getLatestDiskMountLogsWithReply:
  virtual void getLatestDiskMountLogsWithReply(MountLogReply reply) = 0;
  // 16 checkFilterInstalledFSDriversWithList:reply:
  virtual void checkFilterInstalledFSDriversWithList(StringArray paths, PathsReply reply) = 0;
  // 17 revealFSDir: (no reply)
  virtual void revealFSDir(StringArray paths) = 0;
  // 18 addLinkPath:forDiskPath: (no reply)
  virtual void addLinkPath(std::string linkPath, std::string diskPath) = 0;
};

// The interface of the protocol: its selectors in declaration order, the
// D-Bus members that carry them, and the proxy that clients call.
std::shared_ptr<const platform::xpc::Interface<HelperToolProtocol>> helperToolInterface();

}  // namespace shared
