/*
 * Builds the one table that maps each HelperToolProtocol member to its selector and to the bounds
 * of its arguments, and the factory that turns a message sender into a HelperToolProxy. The table
 * lists the members in the header's declaration order. Each bound list follows the order of the
 * selector's arguments. Reply blocks take no bound, and members with no bound list carry none.
 */
#include "shared/HelperToolProtocol.hpp"

#include <climits>

#include "shared/HelperToolProxy.hpp"

namespace shared {

namespace {

using platform::xpc::ArgumentBound;

// What each argument can use; the helper refuses a larger one before it
// copies it out of the message.
constexpr ArgumentBound kPath{PATH_MAX, 0};
// A volume name: NTFS's longest (128 UTF-16 units) takes at most 384 bytes
// of UTF-8, exFAT's far fewer.
constexpr ArgumentBound kName{512, 0};
// A bundle identifier of a kernel extension, for operations 3 and 4.
constexpr ArgumentBound kIdentifier{256, 0};
// The mount options string of operation 10, a single string rather than a list.
constexpr ArgumentBound kMountOptions{1024, 0};
// Default-constructed; it is used for the int32 file system and the two BOOL flags (hasLeaf, and
// no others) in the table.
constexpr ArgumentBound kNumber{};
// A list of paths: the tools' arguments, the driver paths to filter, the
// files to show.
constexpr ArgumentBound kPaths{PATH_MAX, 32};

}  // namespace

// Every caller gets the same shared table, which a connection uses both to send and to receive
// these selectors.
std::shared_ptr<const platform::xpc::Interface<HelperToolProtocol>> helperToolInterface() {
  using platform::xpc::method;
  using P = HelperToolProtocol;
  // A function-local static is built once, on the first call, and C++ makes that initialization
  // thread-safe. Later calls return the same pointer.
  static const auto interface = platform::xpc::Interface<P>::withProtocol(
      "HelperToolProtocol",
      {
          method<&P::getVersionWithReply>("getVersionWithReply:"),
          method<&P::loadInstalledKernelExtensionAtPath>(
              "loadInstalledKernelExtensionAtPath:reply:", {kPath}),
          method<&P::getLoadedKernelExtensionInfosWithBundleIdentifier>(
              "getLoadedKernelExtensionInfosWithBundleIdentifier:reply:", {kIdentifier}),
          method<&P::loadInstalledKernelExtensionWithBundleId>(
              "loadInstalledKernelExtensionWithBundleId:reply:", {kIdentifier}),
          method<&P::checkDiskWithExecutablePath>(
              "checkDiskWithExecutablePath:forDiskIdentifier:reply:", {kPath, kPath}),
          method<&P::formatNTFSDiskWithExecutablePath>(
              "formatNTFSDiskWithExecutablePath:forDiskIdentifier:newName:reply:",
              {kPath, kPath, kName}),
          method<&P::formatDiskWithExecutablePath>(
              "formatDiskWithExecutablePath:forDiskIdentifier:fileSystem:newName:hasLeaf:reply:",
              {kPath, kPath, kNumber, kName, kNumber}),
          method<&P::uninstallKextAndFileSystem>(
              "uninstallKextAndFileSystem:andFileSytemBundlePath:reply:", {kPath, kPath}),
          method<&P::empiricalTestForFullDiskAccessWithCommand>(
              "empiricalTestForFullDiskAccessWithCommand:withParams:reply:", {kPath, kPaths}),
          method<&P::mountDiskWithMountNTFSExecutablePath>(
              "mountDiskWithMountNTFSExecutablePath:forDiskIdentifier:withMountOptions:"
              "atMountPoint:reply:",
              {kPath, kPath, kMountOptions, kPath}),
          method<&P::unmountDiskWithDiskUtilExecutablePath>(
              "unmountDiskWithDiskUtilExecutablePath:forDiskIdentifier:reply:", {kPath, kPath}),
          method<&P::mountDiskWithDiskUtilExecutablePath>(
              "mountDiskWithDiskUtilExecutablePath:forDiskIdentifier:reply:", {kPath, kPath}),
          method<&P::renameUnmountedVolumeWithDiskUtilExecutablePath>(
              "renameUnmountedVolumeWithDiskUtilExecutablePath:forDiskIdentifier:toNewName:reply:",
              {kPath, kPath, kName}),
          method<&P::sysctlConfigureKextHibernateCheckWithValue>(
              "sysctlConfigureKextHibernateCheckWithValue:reply:"),
          method<&P::getLatestDiskMountLogsWithReply>("getLatestDiskMountLogsWithReply:"),
          method<&P::checkFilterInstalledFSDriversWithList>(
              "checkFilterInstalledFSDriversWithList:reply:", {kPaths}),
          method<&P::revealFSDir>("revealFSDir:", {kPaths}),
          method<&P::addLinkPath>("addLinkPath:forDiskPath:", {kPath, kPath}),
      },
      [](std::shared_ptr<platform::xpc::MessageSender> sender) -> std::shared_ptr<P> {
        // Called once for each proxy that a connection makes; the new HelperToolProxy takes
        // ownership of the sender.
        return std::make_shared<HelperToolProxy>(std::move(sender));
      });
  // A shared_ptr to const, so callers can read the table but cannot change it.
  return interface;
}

}  // namespace shared
