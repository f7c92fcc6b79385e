// Vantrel-Helper's one object: it listens on the Mach service (a bus name on
// the system bus), exports itself as HelperToolProtocol to every caller the
// bus daemon can name, serves each message only when the caller is root or
// polkit authorises it for the action of that operation's risk, and carries
// out each operation synchronously on the caller's connection thread,
// replying once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "helper/BeneathRoot.hpp"
#include "helper/CallerAuthorization.hpp"
#include "helper/HelperConfiguration.hpp"
#include "helper/KernelDriver.hpp"
#include "helper/KernelLogAccess.hpp"
#include "helper/Logger.hpp"
#include "helper/OwnMountResults.hpp"
#include "helper/ProgramDeadlines.hpp"
#include "helper/ProgramRunner.hpp"
#include "helper/RequestGuards.hpp"
#include "platform/xpc/Listener.hpp"
#include "shared/HelperToolProtocol.hpp"

namespace helper {

// Exit status replied when the helper refuses to run what it was asked
// (a program not bound to the operation, a disk or path outside its limits,
// a mount option not allowed).
inline constexpr std::int32_t kRefusedStatus = 126;
// Exit status replied when a program could not be started at all.
inline constexpr std::int32_t kLaunchFailedStatus = 127;

struct HelperEnvironment {
  HelperConfiguration configuration;
  std::shared_ptr<Logger> logger;
  std::shared_ptr<ProgramRunner> runner;
  std::shared_ptr<CallerAuthorization> authorization;
  RequestGuards::BlockDeviceNumber blockDeviceNumber = &RequestGuards::blockDeviceNumberOnDisk;
  // None: the disks the running system stands on, read afresh each time.
  RequestGuards::SystemDevices systemDevices;
  // The user id of the caller being served (root when none is on the bus).
  std::function<uid_t()> callerUid = &HelperEnvironment::currentCallerUid;

  // Whether the caller being served may read the kernel's log lines.
  std::function<bool()> callerMayReadKernelLog;

  static uid_t currentCallerUid();
  KernelPaths kernelPaths;
  ProgramDeadlines deadlines;
};

class HelperTool final : public shared::HelperToolProtocol,
                         public platform::xpc::ListenerDelegate,
                         public std::enable_shared_from_this<HelperTool> {
 public:
  explicit HelperTool(HelperEnvironment environment);

  // Resumes the listener and serves until the bus connection ends.
  platform::Result<void> run();

  bool shouldAcceptNewConnection(platform::xpc::Listener& listener,
                                 const platform::xpc::ConnectionPtr& newConnection) override;

  void getVersionWithReply(VersionReply reply) override;
  void loadInstalledKernelExtensionAtPath(std::string kextPath, KextLoadReply reply) override;
  void getLoadedKernelExtensionInfosWithBundleIdentifier(OptionalString bundleIdentifier,
                                                         KextInfosReply reply) override;
  void loadInstalledKernelExtensionWithBundleId(std::string bundleIdentifier,
                                                KextLoadReply reply) override;
  void checkDiskWithExecutablePath(std::string toolPath, std::string diskIdentifier,
                                   OutputReply reply) override;
  void formatNTFSDiskWithExecutablePath(std::string toolPath, std::string diskIdentifier,
                                        std::string newName, OutputReply reply) override;
  void formatDiskWithExecutablePath(std::string toolPath, std::string diskIdentifier,
                                    std::int32_t fileSystem, std::string newName, BOOL hasLeaf,
                                    OutputReply reply) override;
  void uninstallKextAndFileSystem(std::string kextPath, std::string fileSystemBundlePath,
                                  StatusReply reply) override;
  void empiricalTestForFullDiskAccessWithCommand(std::string commandPath, StringArray parameters,
                                                 GrantedReply reply) override;
  void mountDiskWithMountNTFSExecutablePath(std::string toolPath, std::string diskIdentifier,
                                            std::string mountOptions, std::string mountPoint,
                                            OutputReply reply) override;
  void unmountDiskWithDiskUtilExecutablePath(std::string toolPath, std::string diskIdentifier,
                                             OutputReply reply) override;
  void mountDiskWithDiskUtilExecutablePath(std::string toolPath, std::string diskIdentifier,
                                           OutputReply reply) override;
  void renameUnmountedVolumeWithDiskUtilExecutablePath(std::string toolPath,
                                                       std::string diskIdentifier,
                                                       std::string newName,
                                                       OutputReply reply) override;
  void sysctlConfigureKextHibernateCheckWithValue(BOOL value, SysctlReply reply) override;
  void getLatestDiskMountLogsWithReply(MountLogReply reply) override;
  void checkFilterInstalledFSDriversWithList(StringArray paths, PathsReply reply) override;
  void revealFSDir(StringArray paths) override;
  void addLinkPath(std::string linkPath, std::string diskPath) override;

  // The private mount-point helpers, by handle below the mount root: 0 or
  // an errno (kRefusedStatus for a path outside it). Creating makes the
  // missing folders; removing takes only an empty folder, never a volume
  // mounted there or anything inside.
  int createDirectoryAtPath(const std::string& path);
  int removeVolumeDirectoryAtPath(const std::string& path);

 private:
  struct RunResult {
    OptionalString output;
    std::int32_t status = 0;
  };
  RunResult runPattern(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& label, std::chrono::milliseconds deadline,
                       const std::vector<int>& descriptors = {});
  // The mount point's folder by handle, made when missing.
  PathResult<platform::UniqueFd> createMountPoint(const std::string& path);
  // The status replied for a path that was refused or could not be opened.
  int pathFailureStatus(const std::string& operation, const PathFailure& failure);
  // Checks the program against the operation's bindings and the disk; on
  // refusal logs and gives the reply.
  std::optional<RunResult> refuseToolOrDisk(std::string_view operation, const std::string& toolPath,
                                            const std::string& diskIdentifier);
  RunResult refusal(std::string_view operation, const platform::Error& why);
  void runToolOperation(std::string_view operation, const std::string& toolPath,
                        const std::string& diskIdentifier,
                        const std::vector<std::string>& arguments, const std::string& label,
                        std::chrono::milliseconds deadline, OutputReply& reply);

  HelperEnvironment environment_;
  RequestGuards guards_;
  BeneathRoot mountPoints_;
  BeneathRoot removables_;
  BeneathRoot links_;
  KernelDriver kernel_;
  OwnMountResults ownMountResults_;
  std::unique_ptr<platform::xpc::Listener> listener_;
};

}  // namespace helper
