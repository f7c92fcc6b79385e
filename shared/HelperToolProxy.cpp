/*
 * Implements the client side of HelperToolProtocol. Every member hands its arguments unchanged to
 * the private send<>, keyed by the protocol's own member pointer. send<> looks up that member's
 * entry in helperToolInterface(), which holds its selector and argument bounds, and the inherited
 * RemoteProxy then sends the message. Arguments arrive by value and are moved on, so no string or
 * list is copied a second time. The reply block travels last, as the protocol declares it.
 */
#include "shared/HelperToolProxy.hpp"

namespace shared {

using P = HelperToolProtocol;

// Has no argument to bound; only the reply block goes with the message.
void HelperToolProxy::getVersionWithReply(VersionReply reply) {
  send<&P::getVersionWithReply>(std::move(reply));
}
// The path is checked against the PATH_MAX bound by the helper, not here; a longer one is sent
// anyway and refused there.
void HelperToolProxy::loadInstalledKernelExtensionAtPath(std::string kextPath,
                                                         KextLoadReply reply) {
  send<&P::loadInstalledKernelExtensionAtPath>(std::move(kextPath), std::move(reply));
}
// The optional is forwarded as it is, so an empty one reaches the helper as nil, which asks for
// every loaded extension.
void HelperToolProxy::getLoadedKernelExtensionInfosWithBundleIdentifier(
    OptionalString bundleIdentifier, KextInfosReply reply) {
  send<&P::getLoadedKernelExtensionInfosWithBundleIdentifier>(std::move(bundleIdentifier),
                                                              std::move(reply));
}
// Unlike operation 3, this identifier is a plain string and cannot be nil.
void HelperToolProxy::loadInstalledKernelExtensionWithBundleId(std::string bundleIdentifier,
                                                               KextLoadReply reply) {
  send<&P::loadInstalledKernelExtensionWithBundleId>(std::move(bundleIdentifier), std::move(reply));
}
// Both the tool path and the disk identifier use the PATH_MAX bound.
void HelperToolProxy::checkDiskWithExecutablePath(std::string toolPath, std::string diskIdentifier,
                                                  OutputReply reply) {
  send<&P::checkDiskWithExecutablePath>(std::move(toolPath), std::move(diskIdentifier),
                                        std::move(reply));
}
// newName goes under the 512-byte name bound, which holds the longest NTFS volume name in UTF-8.
void HelperToolProxy::formatNTFSDiskWithExecutablePath(std::string toolPath,
                                                       std::string diskIdentifier,
                                                       std::string newName, OutputReply reply) {
  send<&P::formatNTFSDiskWithExecutablePath>(std::move(toolPath), std::move(diskIdentifier),
                                             std::move(newName), std::move(reply));
}
// fileSystem and hasLeaf are plain values, so they are passed as they are and not moved. They
// match the two numeric entries of the table, in third and fifth place.
void HelperToolProxy::formatDiskWithExecutablePath(std::string toolPath, std::string diskIdentifier,
                                                   std::int32_t fileSystem, std::string newName,
                                                   BOOL hasLeaf, OutputReply reply) {
  send<&P::formatDiskWithExecutablePath>(std::move(toolPath), std::move(diskIdentifier), fileSystem,
                                         std::move(newName), hasLeaf, std::move(reply));
}
// The kext path and the file system bundle path are both bounded by PATH_MAX, and the reply
// carries only an exit status.
void HelperToolProxy::uninstallKextAndFileSystem(std::string kextPath,
                                                 std::string fileSystemBundlePath,
                                                 StatusReply reply) {
  send<&P::uninstallKextAndFileSystem>(std::move(kextPath), std::move(fileSystemBundlePath),
                                       std::move(reply));
}
// parameters is a list; its entry in the table allows at most 32 paths, each up to PATH_MAX.
void HelperToolProxy::empiricalTestForFullDiskAccessWithCommand(std::string commandPath,
                                                                StringArray parameters,
                                                                GrantedReply reply) {
  send<&P::empiricalTestForFullDiskAccessWithCommand>(std::move(commandPath), std::move(parameters),
                                                      std::move(reply));
}
// Four strings in selector order: tool, disk, options (1024 bytes at most) and mount point.
void HelperToolProxy::mountDiskWithMountNTFSExecutablePath(std::string toolPath,
                                                           std::string diskIdentifier,
                                                           std::string mountOptions,
                                                           std::string mountPoint,
                                                           OutputReply reply) {
  send<&P::mountDiskWithMountNTFSExecutablePath>(std::move(toolPath), std::move(diskIdentifier),
                                                 std::move(mountOptions), std::move(mountPoint),
                                                 std::move(reply));
}
// Unmount and the following mount (operation 12) share the same argument shape and the
// OutputReply.
void HelperToolProxy::unmountDiskWithDiskUtilExecutablePath(std::string toolPath,
                                                            std::string diskIdentifier,
                                                            OutputReply reply) {
  send<&P::unmountDiskWithDiskUtilExecutablePath>(std::move(toolPath), std::move(diskIdentifier),
                                                  std::move(reply));
}
void HelperToolProxy::mountDiskWithDiskUtilExecutablePath(std::string toolPath,
                                                          std::string diskIdentifier,
                                                          OutputReply reply) {
  send<&P::mountDiskWithDiskUtilExecutablePath>(std::move(toolPath), std::move(diskIdentifier),
                                                std::move(reply));
}
// The new name again uses the 512-byte name bound, as in operation 6.
void HelperToolProxy::renameUnmountedVolumeWithDiskUtilExecutablePath(std::string toolPath,
                                                                      std::string diskIdentifier,
                                                                      std::string newName,
                                                                      OutputReply reply) {
  send<&P::renameUnmountedVolumeWithDiskUtilExecutablePath>(
      std::move(toolPath), std::move(diskIdentifier), std::move(newName), std::move(reply));
}
// The BOOL is copied; the table gives this selector no bound list.
void HelperToolProxy::sysctlConfigureKextHibernateCheckWithValue(BOOL value, SysctlReply reply) {
  send<&P::sysctlConfigureKextHibernateCheckWithValue>(value, std::move(reply));
}
// No argument; the log and a status come back in the reply.
void HelperToolProxy::getLatestDiskMountLogsWithReply(MountLogReply reply) {
  send<&P::getLatestDiskMountLogsWithReply>(std::move(reply));
}
// The reply lists the paths from the given list that the helper reports back as existing.
void HelperToolProxy::checkFilterInstalledFSDriversWithList(StringArray paths, PathsReply reply) {
  send<&P::checkFilterInstalledFSDriversWithList>(std::move(paths), std::move(reply));
}
// One-way: no reply block is passed, so nothing waits for the helper to act.
void HelperToolProxy::revealFSDir(StringArray paths) { send<&P::revealFSDir>(std::move(paths)); }
// Also one-way, with two PATH_MAX-bounded strings.
void HelperToolProxy::addLinkPath(std::string linkPath, std::string diskPath) {
  send<&P::addLinkPath>(std::move(linkPath), std::move(diskPath));
}

}  // namespace shared
