// Erase, repair and the Full Disk Access test through the helper; reveal by
// the application itself.
#include "app/helperclient/PrivilegedDiskOperations.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/console/Console.hpp"
#include "app/helperclient/DiskOperationEvents.hpp"
#include "app/helperclient/HelperRefusal.hpp"
#include "app/settings/Configuration.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/iokit/SystemDevices.hpp"

namespace app::helperclient {

namespace {

using Kind = PrivilegedDiskOperationError::Kind;

PrivilegedDiskOperationResult failure(Kind kind) {
  return PrivilegedDiskOperationResult::failure(PrivilegedDiskOperationError::of(kind));
}

void printReceivedError(const platform::Error& error) {
  console::plainLine("XPC Received error: " + error.message);
}

const platform::Error kNoConnection("no connection to the helper");

// Whether the disk holds the root file system, or is the whole disk of one
// that does, by device number rather than by what the disk list knows.
bool holdsRootFileSystem(const disks::Disk& disk) {
  auto name = disk.bsdName();
  return name && platform::iokit::holdsFileSystemAt(*name);
}

// The file whose reading needs full disk access; its path is reached through
// the temporary folder, as the platform's protected folders are.
std::string fullDiskAccessProbePath() {
  std::error_code ec;
  std::string temporary = std::filesystem::temp_directory_path(ec).string();
  if (ec || temporary.empty()) temporary = "/tmp";
  while (temporary.size() > 1 && temporary.back() == '/') temporary.pop_back();
  return temporary + "/../0/com.apple.nsurlsessiond";
}

}  // namespace

#ifndef QUELLON_DISKUTIL_PATH
#define QUELLON_DISKUTIL_PATH "/usr/sbin/diskutil"
#endif

std::string PrivilegedDiskOperations::diskUtilPath() const {
  std::lock_guard lock(diskUtilMutex_);
  return diskUtilPath_.empty() ? std::string(QUELLON_DISKUTIL_PATH) : diskUtilPath_;
}

void PrivilegedDiskOperations::setDiskUtilPath(std::string path) {
  std::lock_guard lock(diskUtilMutex_);
  diskUtilPath_ = std::move(path);
}

void PrivilegedDiskOperations::eraseDisk(const DiskPtr& disk, bool asNTFS, bool remountAfter,
                                         Completion completion) {
  run(Operation::Erase, disk, asNTFS, remountAfter, std::move(completion));
}

void PrivilegedDiskOperations::repairDisk(const DiskPtr& disk, bool remountAfter,
                                          Completion completion) {
  run(Operation::Repair, disk, false, remountAfter, std::move(completion));
}

void PrivilegedDiskOperations::eraseAfterUnmount(const DiskResult& unmountResult,
                                                 const DiskPtr& disk, bool asNTFS,
                                                 Completion completion) {
  if (unmountResult.ok()) {
    console::debugLine("unmount success");
    eraseDisk(disk, asNTFS, true, std::move(completion));
    return;
  }
  console::debugLine("unmount Error: " + unmountResult.error()->asError().message);
  if (completion) completion(failure(Kind::UnmountFailed));
}

void PrivilegedDiskOperations::repairAfterUnmount(const DiskResult& unmountResult,
                                                  const DiskPtr& disk, Completion completion) {
  if (unmountResult.ok()) {
    console::debugLine("unmount success");
    repairDisk(disk, true, std::move(completion));
    return;
  }
  console::debugLine("unmount Error: " + unmountResult.error()->asError().message);
  if (completion) completion(failure(Kind::UnmountFailed));
}

void PrivilegedDiskOperations::run(Operation operation, const DiskPtr& disk, bool asNTFS,
                                   bool remountAfter, Completion completion) {
  const bool erase = operation == Operation::Erase;
  const std::string event = erase ? disk_events::kEraseResult : disk_events::kRepairResult;
  auto refuse = [&](Kind kind, const std::string& reason) {
    disk_events::trackFailure(event, reason);
    if (completion) completion(failure(kind));
  };

  // 1. Never the system disk: the one the controller knows as such, and any
  //    disk that holds "/" by its device number (the stack may not know the
  //    system disk at all when udev could not open it).
  if (!disk || disk->isSystem() || holdsRootFileSystem(*disk)) {
    const std::string reason =
        erase ? "System Disk Can Not Be Erased" : "System Disk Can Not Be repaired";
    console::debugLine(reason + "!");
    refuse(Kind::SystemDiskError, reason);
    return;
  }
  // 2. The helper is given the device by its BSD name.
  const auto bsdName = disk->bsdName();
  if (!bsdName || bsdName->empty()) {
    console::debugLine("BSD Dvice Name Not Found");
    refuse(Kind::DiskHasNotBSDName, "BSD Dvice Name Not Found");
    return;
  }
  // 3. The NTFS driver must be installed (a bundle that does not say where
  // it is cannot have it either).
  const auto driverPath = settings::Configuration::value(settings::kFsInstallPath);
  std::error_code ec;
  if (!driverPath.ok() || !std::filesystem::exists(driverPath.value(), ec)) {
    if (!driverPath.ok()) console::plainLine(driverPath.error().message);
    refuse(Kind::DriverNotInstalled, "Driver Not Install");
    return;
  }
  // 4. The tool the helper runs: the NTFS formatter (read for both kinds of
  // erase) or the NTFS checker, used unchanged. Without it in the bundle the
  // operation fails with the configuration's message.
  const auto toolPath = settings::Configuration::value(
      erase ? settings::kNewNtfsExecutablePath : settings::kNtfsCheckerExecutablePath);
  if (!toolPath.ok()) {
    const auto error =
        PrivilegedDiskOperationError::CommandFaileWithError(toolPath.error().message);
    disk_events::trackFailure(event, error.localizedDescription());
    if (completion) completion(PrivilegedDiskOperationResult::failure(error));
    return;
  }

  // 5. The helper must have full disk access.
  connectToHelperTool();
  testFullDiskAccess([this, operation, disk, asNTFS, remountAfter, event, tool = toolPath.value(),
                      completion = std::move(completion)](const FullDiskAccessResult& access) {
    if (!access.ok()) {
      disk_events::trackFailure(event, "FDA check failed");
      if (completion) completion(failure(Kind::XPCConnectionError));
      return;
    }
    if (!access.value()) {
      disk_events::trackFailure(event, "Has no FDA");
      if (completion) completion(failure(Kind::NOFullDiskAccess));
      return;
    }
    // 6.-8. The format or check request.
    connectToHelperTool();
    sendToolRequest(operation, disk, asNTFS, tool, remountAfter, completion);
  });
}

void PrivilegedDiskOperations::sendToolRequest(Operation operation, const DiskPtr& disk,
                                               bool asNTFS, const std::string& toolPath,
                                               bool remountAfter, Completion completion) {
  auto onError = [this, operation, disk, remountAfter, completion](const platform::Error& error) {
    printReceivedError(error);
    // Refused by polkit (or its prompt dismissed): nothing to reinstall.
    const Kind kind = refusalOf(error) ? Kind::NotAuthorized : Kind::XPCConnectionError;
    finish(operation, disk, remountAfter, failure(kind), completion);
  };
  auto request = beginHelperRequest(onError);
  if (!request) {
    onError(kNoConnection);
    return;
  }
  const HelperReplyRule rule =
      operation == Operation::Erase ? HelperReplyRule::format : HelperReplyRule::check;
  auto onReply = [this, operation, disk, remountAfter, completion, rule,
                  finished = request->finished,
                  invalidateConnection = helperToolConnectionInvalidator(request->connection)](
                     platform::xpc::OptionalString output, std::int32_t exitStatus) {
    const auto result = applyReplyRule(rule, output, exitStatus);
    invalidateConnection();
    finished();
    finish(operation, disk, remountAfter, result, completion);
  };

  const std::string identifier = "/dev/" + disk->bsdName().value_or("");
  if (operation == Operation::Repair) {
    request->helper->checkDiskWithExecutablePath(toolPath, identifier, std::move(onReply));
  } else if (asNTFS) {
    request->helper->formatNTFSDiskWithExecutablePath(toolPath, identifier, disk->displayName(),
                                                      std::move(onReply));
  } else {
    request->helper->formatDiskWithExecutablePath(
        diskUtilPath(), identifier, kExFATFileSystemCode, disk->displayName(),
        static_cast<platform::xpc::BOOL>(disk->isLeaf() ? 1 : 0), std::move(onReply));
  }
}

void PrivilegedDiskOperations::finish(Operation operation, const DiskPtr& disk, bool remountAfter,
                                      const PrivilegedDiskOperationResult& result,
                                      const Completion& completion) {
  const std::string event =
      operation == Operation::Erase ? disk_events::kEraseResult : disk_events::kRepairResult;
  if (result.ok())
    disk_events::trackSuccess(event);
  else
    disk_events::trackFailure(event, result.error().localizedDescription());
  if (completion) completion(result);
  if (remountAfter) mountDisk(disk, [](const DiskResult&) {});
}

void PrivilegedDiskOperations::testFullDiskAccess(FullDiskAccessCompletion completion) {
  auto onError = [completion](const platform::Error& error) {
    printReceivedError(error);
    if (completion) completion(FullDiskAccessResult::failure(error));
  };
  auto request = beginHelperRequest(onError);
  if (!request) {
    onError(kNoConnection);
    return;
  }
  request->helper->empiricalTestForFullDiskAccessWithCommand(
      "/bin/cat", {fullDiskAccessProbePath()},
      [completion, finished = request->finished](bool granted) {
        finished();
        if (completion) completion(FullDiskAccessResult::success(granted));
      });
}

void PrivilegedDiskOperations::setFileRevealer(FileRevealer revealer) {
  std::lock_guard lock(diskUtilMutex_);
  fileRevealer_ = std::move(revealer);
}

void PrivilegedDiskOperations::revealPathsViaHelper(std::vector<std::string> paths) {
  // Showing files is the user's own business on the user's session bus: the
  // application does it itself, and the root helper runs nothing for it.
  FileRevealer revealer;
  {
    std::lock_guard lock(diskUtilMutex_);
    revealer = fileRevealer_;
  }
  if (!revealer)
    revealer = [](const std::vector<std::string>& items) {
      (void)platform::foundation::activateFileViewerSelecting(
          items, platform::foundation::SessionBus::shared(),
          &platform::foundation::openFolderWithXdgOpen);
    };
  // Asking the file manager may take seconds: never on the caller's thread.
  platform::dispatch::globalQueue()->async(
      [revealer = std::move(revealer), paths = std::move(paths)] { revealer(paths); });
  // As after any reveal, the connection ends.
  if (auto connection = helperToolConnection()) invalidateHelperToolConnection(connection);
}

}  // namespace app::helperclient
