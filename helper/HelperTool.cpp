#include "helper/HelperTool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "helper/ArgumentVectors.hpp"
#include "helper/EmbeddedPlists.hpp"
#include "helper/HibernateSetting.hpp"
#include "helper/KextReturn.hpp"
#include "helper/MountLog.hpp"
#include "helper/MountOptions.hpp"
#include "helper/Utf8Output.hpp"
#include "platform/plist/Value.hpp"

namespace helper {

namespace {

// The operation's name as logged: its selector up to the first colon.
std::string logName(std::string_view selector) {
  return std::string(selector.substr(0, selector.find(':')));
}

std::string fill(std::string format, const std::string& value) {
  if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
  return format;
}

// Whether the folder the handle holds is the root of a mounted file system.
bool isMountPoint(int folder) {
  struct statx st {};
  if (::statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0)
    return false;
  if ((st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Older kernels: a mount root lies on another device than its parent.
  struct stat self {
  }, parent{};
  return ::fstat(folder, &self) == 0 && ::fstatat(folder, "..", &parent, 0) == 0 &&
         self.st_dev != parent.st_dev;
}

std::string debugDescription(const std::optional<platform::Error>& error) {
  if (!error) return "(null)";
  return "Error Domain=NSPOSIXErrorDomain Code=" + std::to_string(error->code) + " \"" +
         error->message + "\"";
}

// The risk the message this thread is serving was authorised for. The
// listener asks the authorisation and then hands the message to the object
// on the same thread, so an operation learns here whether its caller may
// change the system or only read its state (the state can change between
// the two: a load authorised as a read while the driver was there must not
// load it if it went away since). Calls that come from no connection (the
// helper's own) change what they are asked to.
thread_local OperationRisk servedRisk = OperationRisk::ChangeSystem;

}  // namespace

uid_t HelperEnvironment::currentCallerUid() {
  auto* connection = platform::xpc::Connection::current();
  return connection ? connection->effectiveUserIdentifier() : 0;
}

HelperTool::HelperTool(HelperEnvironment environment)
    : environment_(std::move(environment)),
      guards_(environment_.configuration, environment_.blockDeviceNumber,
              environment_.systemDevices),
      mountPoints_({environment_.configuration.mountRoot}, "mount point"),
      removables_(environment_.configuration.removableRoots, "path to remove"),
      links_(environment_.configuration.linkRoots, "link path"),
      kernel_(environment_.configuration, environment_.kernelPaths),
      listener_(std::make_unique<platform::xpc::Listener>(shared::kHelperToolMachServiceName,
                                                          shared::helperToolInterface())) {
  listener_->setDelegate(this);
  if (!environment_.callerMayReadKernelLog)
    environment_.callerMayReadKernelLog = [authorization = environment_.authorization] {
      return currentCallerMayReadKernelLog(*authorization);
    };
  listener_->setIdleExit(std::chrono::seconds(environment_.configuration.idleExitSeconds));
}

platform::Result<void> HelperTool::run() {
  if (auto resumed = listener_->resume(); !resumed.ok()) return resumed;
  return listener_->run();
}

bool HelperTool::shouldAcceptNewConnection(platform::xpc::Listener& listener,
                                           const platform::xpc::ConnectionPtr& newConnection) {
  if (&listener != listener_.get() || !newConnection) return false;
  if (!environment_.authorization) {
    environment_.logger->log("refused connection of " + newConnection->peerName() +
                             ": no authorisation is configured");
    return false;
  }
  // Each message is authorised on its own, for the action of its operation:
  // a caller allowed to read the driver's state is not thereby allowed to
  // erase a disk. An operation is classified by what it would do now: asking
  // for the driver's state while the driver is there loads nothing, so the
  // right to read the state suffices for it.
  Caller caller{newConnection->peerName(), newConnection->effectiveUserIdentifier(),
                newConnection->processIdentifier(), newConnection->peerIsOnSystemBus()};
  newConnection->setMessageAuthorization(
      [authorization = environment_.authorization, logger = environment_.logger, caller,
       kernel = kernel_](const std::string& selector) -> platform::Result<void> {
        const OperationRisk risk =
            riskOfOperation(selector, [&kernel] { return kernel.isAvailable(); });
        auto allowed = authorization->authorize(caller, risk);
        if (!allowed.ok()) {
          logger->log("refused " + callerText(selector) + " to " + caller.busName + " (uid " +
                      std::to_string(caller.uid) + ", pid " + std::to_string(caller.pid) +
                      " when it connected): " + allowed.error().message);
          return allowed;
        }
        servedRisk = risk;
        return allowed;
      });
  newConnection->setExportedInterface(shared::helperToolInterface());
  newConnection->setExportedObject<shared::HelperToolProtocol>(shared_from_this());
  newConnection->resume();
  return true;
}

// ---- the run pattern ----------------------------------------------------------

HelperTool::RunResult HelperTool::runPattern(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const std::string& label,
                                             std::chrono::milliseconds deadline,
                                             const std::vector<int>& descriptors) {
  // Work of a caller that has left is not started: nobody takes its reply.
  if (auto* connection = platform::xpc::Connection::current();
      connection != nullptr && connection->peerHasLeft()) {
    environment_.logger->log(fill(label, "not run: the caller has left"));
    return {std::string("not run: the caller has left"), kLaunchFailedStatus};
  }
  ProgramOutcome outcome = environment_.runner->run(program, arguments, deadline, descriptors);
  environment_.logger->log("task execution error:" + debugDescription(outcome.launchError));
  RunResult result;
  if (outcome.timedOut) {
    // Killed with its process group and reaped; what it wrote follows.
    const auto seconds = (deadline.count() + 999) / 1000;  // whole seconds, rounded up
    std::string message =
        program + " did not finish within " + std::to_string(seconds) + " s and was stopped";
    if (auto written = decodeUtf8Output(std::move(outcome.bytes)); written && !written->empty())
      message += "\n" + *written;
    result.output = std::move(message);
    result.status = kTimedOutStatus;
  } else if (outcome.launchError) {
    // Nothing ran: the reason is the output, with the shell's status for it.
    result.output = outcome.launchError->message;
    result.status = kLaunchFailedStatus;
  } else {
    result.output = decodeUtf8Output(std::move(outcome.bytes));
    result.status = outcome.exitStatus;
  }
  environment_.logger->log(fill(label, describe(result.output ? &*result.output : nullptr)));
  return result;
}

int HelperTool::pathFailureStatus(const std::string& operation, const PathFailure& failure) {
  if (failure.refused) return refusal(operation, failure.error).status;
  environment_.logger->log(operation + ": " + failure.error.message);
  return failure.error.code != 0 ? failure.error.code : EIO;
}

HelperTool::RunResult HelperTool::refusal(std::string_view operation, const platform::Error& why) {
  environment_.logger->log(logName(operation) + ": " + why.message);
  return {why.message, kRefusedStatus};
}

std::optional<HelperTool::RunResult> HelperTool::refuseToolOrDisk(std::string_view operation,
                                                                  const std::string& toolPath,
                                                                  const std::string& disk) {
  if (auto ok = guards_.checkProgram(operation, toolPath); !ok.ok())
    return refusal(operation, ok.error());
  if (auto ok = guards_.checkDisk(disk); !ok.ok()) return refusal(operation, ok.error());
  return std::nullopt;
}

void HelperTool::runToolOperation(std::string_view operation, const std::string& toolPath,
                                  const std::string& disk,
                                  const std::vector<std::string>& arguments,
                                  const std::string& label, std::chrono::milliseconds deadline,
                                  OutputReply& reply) {
  if (auto refused = refuseToolOrDisk(operation, toolPath, disk)) {
    reply(refused->output, refused->status);
    return;
  }
  RunResult result = runPattern(toolPath, arguments, label, deadline);
  reply(result.output, result.status);
}

// ---- operations -------------------------------------------------------------------

void HelperTool::getVersionWithReply(VersionReply reply) { reply(embeddedBundleVersion()); }

void HelperTool::loadInstalledKernelExtensionAtPath(std::string kextPath, KextLoadReply reply) {
  if (!kernel_.namesDriver(kextPath))
    environment_.logger->log("loadInstalledKernelExtensionAtPath: refused \"" +
                             callerText(kextPath) + "\": only the driver's module " +
                             environment_.configuration.kernelModule + " is loaded");
  auto mapped =
      kext::mapLoadResult(kernel_.load(kextPath, servedRisk == OperationRisk::ChangeSystem));
  reply(mapped.state, mapped.kextReturn);
}

void HelperTool::getLoadedKernelExtensionInfosWithBundleIdentifier(OptionalString bundleIdentifier,
                                                                   KextInfosReply reply) {
  reply(kernel_.loadedInfos(bundleIdentifier));
}

void HelperTool::loadInstalledKernelExtensionWithBundleId(std::string bundleIdentifier,
                                                          KextLoadReply reply) {
  if (!kernel_.namesDriver(bundleIdentifier))
    environment_.logger->log("loadInstalledKernelExtensionWithBundleId: refused \"" +
                             callerText(bundleIdentifier) + "\": only the driver's module " +
                             environment_.configuration.kernelModule + " is loaded");
  auto mapped = kext::mapLoadResult(
      kernel_.load(bundleIdentifier, servedRisk == OperationRisk::ChangeSystem));
  reply(mapped.state, mapped.kextReturn);
}

void HelperTool::checkDiskWithExecutablePath(std::string toolPath, std::string diskIdentifier,
                                             OutputReply reply) {
  runToolOperation(operation::kCheckDisk, toolPath, diskIdentifier,
                   arguments::check(diskIdentifier), "checkDiskWithExecutablePath: %@",
                   environment_.deadlines.check, reply);
}

void HelperTool::formatNTFSDiskWithExecutablePath(std::string toolPath, std::string diskIdentifier,
                                                  std::string newName, OutputReply reply) {
  runToolOperation(operation::kFormatNtfs, toolPath, diskIdentifier,
                   arguments::formatNtfs(newName, diskIdentifier),
                   "formatDiskWithExecutablePath: %@", environment_.deadlines.format, reply);
}

void HelperTool::formatDiskWithExecutablePath(std::string toolPath, std::string diskIdentifier,
                                              std::int32_t fileSystem, std::string newName,
                                              BOOL hasLeaf, OutputReply reply) {
  auto personality = arguments::fileSystemName(fileSystem);
  if (!personality) {
    environment_.logger->log("formatDiskWithExecutablePath: unknown file system code " +
                             std::to_string(fileSystem));
    reply(std::string("unknown file system code ") + std::to_string(fileSystem), EINVAL);
    return;
  }
  runToolOperation(operation::kEraseDisk, toolPath, diskIdentifier,
                   arguments::erase(hasLeaf != 0, *personality, newName, diskIdentifier),
                   "formatDiskWithExecutablePath: %@", environment_.deadlines.format, reply);
}

void HelperTool::uninstallKextAndFileSystem(std::string kextPath, std::string fileSystemBundlePath,
                                            StatusReply reply) {
  // rm gets each path as its name inside the folder handle the walk ended
  // with, so a folder swapped for a link afterwards leads rm nowhere else.
  std::vector<EntryInFolder> entries;
  for (const auto* path : {&kextPath, &fileSystemBundlePath}) {
    auto entry = removables_.openParent(*path);
    if (entry.ok()) {
      entries.push_back(std::move(entry.value()));
    } else if (entry.failure().refused || entry.failure().error.code != ENOENT) {
      reply(pathFailureStatus("uninstallKextAndFileSystem", entry.failure()));
      return;
    }
    // A missing folder on the way: the path is not there to remove.
  }
  if (entries.empty()) {
    reply(0);
    return;
  }
  std::vector<std::string> paths;
  std::vector<int> descriptors;
  for (const auto& entry : entries) {
    descriptors.push_back(entry.folder.get());
    paths.push_back(descriptorPath(2 + static_cast<int>(descriptors.size()), entry.name));
  }
  auto rmArguments = paths.size() == 2 ? arguments::uninstall(paths[0], paths[1])
                                       : std::vector<std::string>{"-rf", paths[0]};
  RunResult result = runPattern(arguments::kRm, rmArguments, "uninstallKextAndFileSystem: %@",
                                environment_.deadlines.uninstall, descriptors);
  reply(result.status);
}

void HelperTool::empiricalTestForFullDiskAccessWithCommand(std::string commandPath,
                                                           StringArray parameters,
                                                           GrantedReply reply) {
  if (auto ok = guards_.checkFullDiskAccessTest(commandPath, parameters); !ok.ok()) {
    refusal("empiricalTestForFullDiskAccess", ok.error());
    reply(false);
    return;
  }
  RunResult result = runPattern(commandPath, parameters, "empiricalTestForFullDiskAccess: %@",
                                environment_.deadlines.accessTest);
  reply(result.status == 1);
}

void HelperTool::mountDiskWithMountNTFSExecutablePath(std::string toolPath,
                                                      std::string diskIdentifier,
                                                      std::string mountOptions,
                                                      std::string mountPoint, OutputReply reply) {
  if (auto refused = refuseToolOrDisk(operation::kMountNtfs, toolPath, diskIdentifier)) {
    reply(refused->output, refused->status);
    return;
  }
  auto options =
      filterNtfsMountOptions(mountOptions, MountCaller::forUser(environment_.callerUid()));
  if (!options.ok()) {
    RunResult refused = refusal(operation::kMountNtfs, options.error());
    reply(refused.output, refused.status);
    return;
  }
  auto folder = createMountPoint(mountPoint);
  if (!folder.ok()) {
    reply(std::nullopt, pathFailureStatus("createDirectoryAtPath", folder.failure()));
    return;
  }
  // The tool mounts on the folder the handle holds, whatever its path
  // leads to by now.
  RunResult result = runPattern(
      toolPath, arguments::mountNtfs(*options, diskIdentifier, descriptorPath(3)),
      "mountDiskWithExecutablePath: %@", environment_.deadlines.mount, {folder.value().get()});
  if (result.status != 0) (void)removeVolumeDirectoryAtPath(mountPoint);
  ownMountResults_.record(environment_.callerUid(), diskIdentifier, result.status, result.output);
  reply(result.output, result.status);
}

void HelperTool::unmountDiskWithDiskUtilExecutablePath(std::string toolPath,
                                                       std::string diskIdentifier,
                                                       OutputReply reply) {
  runToolOperation(operation::kDiskutilUnmount, toolPath, diskIdentifier,
                   arguments::diskutilUnmount(diskIdentifier),
                   "unmountDiskWithDiskUtilExecutablePath: %@", environment_.deadlines.mount,
                   reply);
}

void HelperTool::mountDiskWithDiskUtilExecutablePath(std::string toolPath,
                                                     std::string diskIdentifier,
                                                     OutputReply reply) {
  runToolOperation(operation::kDiskutilMount, toolPath, diskIdentifier,
                   arguments::diskutilMount(diskIdentifier), "mountDiskWithExecutablePath: %@",
                   environment_.deadlines.mount, reply);
}

void HelperTool::renameUnmountedVolumeWithDiskUtilExecutablePath(std::string toolPath,
                                                                 std::string diskIdentifier,
                                                                 std::string newName,
                                                                 OutputReply reply) {
  runToolOperation(operation::kDiskutilRename, toolPath, diskIdentifier,
                   arguments::diskutilRename(diskIdentifier, newName),
                   "renameUnmountedVolumeWithDiskUtilExecutablePath: %@",
                   environment_.deadlines.mount, reply);
}

void HelperTool::sysctlConfigureKextHibernateCheckWithValue(BOOL value, SysctlReply reply) {
  const std::int64_t v = value != 0 ? 1 : 0;
  HibernateSetting setting(environment_.configuration.settingsRoot);
  const int error = setting.write(kHibernateCheckName, v, kernel_.isAvailable());
  if (error != 0) {
    environment_.logger->log("sysctlConfigureKextHibernateCheckWithValue failed with error: " +
                             std::to_string(error));
    reply(std::string("sysctlConfigureKextHibernateCheckWithValue failed"), error);
    return;
  }
  reply(std::nullopt, 0);
}

void HelperTool::getLatestDiskMountLogsWithReply(MountLogReply reply) {
  if (!environment_.callerMayReadKernelLog()) {
    // The kernel keeps its log from such a caller (dmesg_restrict): it gets
    // the results of the helper's mounts for it alone, in the same reply
    // shape.
    if (!kernel_.isAvailable()) {
      environment_.logger->print(std::string("ioctl failed and returned errno: ") +
                                 std::strerror(ENOENT) + " \n");
      reply(std::nullopt, -1);
      return;
    }
    reply(ownMountResults_.latest(environment_.callerUid(), kMountLogBufferSize), 0);
    return;
  }
  MountLog log(environment_.configuration.kernelLogPath, environment_.configuration.kernelLogWords);
  auto result = log.read(kernel_.isAvailable(), *environment_.logger);
  reply(std::move(result.log), result.status);
}

void HelperTool::checkFilterInstalledFSDriversWithList(StringArray paths, PathsReply reply) {
  StringArray existing;
  for (auto& path : paths) {
    // Only the configured driver paths are looked at: the helper is no
    // oracle for what exists elsewhere.
    if (!guards_.isInstalledDriverPath(path)) {
      environment_.logger->log("checkFilterInstalledFSDriversWithList: refused \"" +
                               callerText(path) +
                               "\": not a driver path named in the helper's configuration");
      continue;
    }
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) existing.push_back(std::move(path));
  }
  reply(std::move(existing));
}

void HelperTool::revealFSDir(StringArray paths) {
  // Showing files in the file manager is the application's own job on its
  // user's session bus; root runs nothing for it. Kept in the protocol so
  // that a caller that still sends it is not broken.
  environment_.logger->log("revealFSDir: " + std::to_string(paths.size()) +
                           " paths ignored; the application shows them itself");
}

void HelperTool::addLinkPath(std::string linkPath, std::string diskPath) {
  // Only a volume mounted below the mount root is a target, and a target
  // that is not one is refused alike whether or not something is there: the
  // helper tells no caller what exists elsewhere.
  auto target = mountPoints_.openFolder(diskPath);
  if (!target.ok() || !isMountPoint(target.value().get())) {
    environment_.logger->log("addLinkPath: refused target \"" + callerText(diskPath) +
                             "\": not a volume mounted below the mount root");
    return;
  }
  auto entry = links_.openParent(linkPath);
  if (!entry.ok()) {
    environment_.logger->log("addLinkPath: " + entry.failure().error.message);
    return;
  }
  // A failure is ignored.
  (void)::symlinkat(diskPath.c_str(), entry.value().folder.get(), entry.value().name.c_str());
}

PathResult<platform::UniqueFd> HelperTool::createMountPoint(const std::string& path) {
  auto folder = mountPoints_.openFolder(path, MissingFolders::Create);
  environment_.logger->log(
      fill("createDirectoryAtPath: %@", folder.ok() ? "" : folder.failure().error.message));
  return folder;
}

int HelperTool::createDirectoryAtPath(const std::string& path) {
  auto folder = createMountPoint(path);
  return folder.ok() ? 0 : pathFailureStatus("createDirectoryAtPath", folder.failure());
}

int HelperTool::removeVolumeDirectoryAtPath(const std::string& path) {
  if (path.find("Volumes") == std::string::npos) {
    environment_.logger->log("removeVolumeDirectoryAtPath, illegal params!");
    return EINVAL;
  }
  auto entry = mountPoints_.openParent(path);
  if (!entry.ok()) {
    if (entry.failure().refused) {
      refusal("removeVolumeDirectoryAtPath", entry.failure().error);
      return EINVAL;
    }
    if (entry.failure().error.code == ENOENT) return 0;  // nothing left behind
    return pathFailureStatus("removeVolumeDirectoryAtPath", entry.failure());
  }
  // Only the empty folder a failed mount leaves is removed: rmdir takes no
  // folder that holds files, no volume mounted there, and no link.
  if (::unlinkat(entry.value().folder.get(), entry.value().name.c_str(), AT_REMOVEDIR) == 0) {
    environment_.logger->log(fill("removeVolumeDirectoryAtPath: %@", ""));
    return 0;
  }
  const int error = errno;
  switch (error) {
    case ENOENT:
      return 0;
    case ENOTEMPTY:
    case EEXIST:
      environment_.logger->log("removeVolumeDirectoryAtPath: " + callerText(path) +
                               " is not an empty folder; kept");
      return ENOTEMPTY;
    case EBUSY:
      environment_.logger->log("removeVolumeDirectoryAtPath: " + callerText(path) +
                               " has a volume mounted on it; kept");
      return EBUSY;
    default:
      environment_.logger->log("removeVolumeDirectoryAtPath: " + callerText(path) + ": " +
                               std::strerror(error) + "; kept");
      return error;
  }
}

}  // namespace helper
