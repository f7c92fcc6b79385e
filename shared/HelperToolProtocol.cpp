#include "shared/HelperToolProtocol.hpp"

#include "shared/HelperToolProxy.hpp"

namespace shared {

std::shared_ptr<const platform::xpc::Interface<HelperToolProtocol>> helperToolInterface() {
  using platform::xpc::method;
  using P = HelperToolProtocol;
  static const auto interface = platform::xpc::Interface<P>::withProtocol(
      "HelperToolProtocol",
      {
          method<&P::getVersionWithReply>("getVersionWithReply:"),
          method<&P::loadInstalledKernelExtensionAtPath>(
              "loadInstalledKernelExtensionAtPath:reply:"),
          method<&P::getLoadedKernelExtensionInfosWithBundleIdentifier>(
              "getLoadedKernelExtensionInfosWithBundleIdentifier:reply:"),
          method<&P::loadInstalledKernelExtensionWithBundleId>(
              "loadInstalledKernelExtensionWithBundleId:reply:"),
          method<&P::checkDiskWithExecutablePath>(
              "checkDiskWithExecutablePath:forDiskIdentifier:reply:"),
          method<&P::formatNTFSDiskWithExecutablePath>(
              "formatNTFSDiskWithExecutablePath:forDiskIdentifier:newName:reply:"),
          method<&P::formatDiskWithExecutablePath>(
              "formatDiskWithExecutablePath:forDiskIdentifier:fileSystem:newName:hasLeaf:reply:"),
          method<&P::uninstallKextAndFileSystem>(
              "uninstallKextAndFileSystem:andFileSytemBundlePath:reply:"),
          method<&P::empiricalTestForFullDiskAccessWithCommand>(
              "empiricalTestForFullDiskAccessWithCommand:withParams:reply:"),
          method<&P::mountDiskWithMountNTFSExecutablePath>(
              "mountDiskWithMountNTFSExecutablePath:forDiskIdentifier:withMountOptions:"
              "atMountPoint:reply:"),
          method<&P::unmountDiskWithDiskUtilExecutablePath>(
              "unmountDiskWithDiskUtilExecutablePath:forDiskIdentifier:reply:"),
          method<&P::mountDiskWithDiskUtilExecutablePath>(
              "mountDiskWithDiskUtilExecutablePath:forDiskIdentifier:reply:"),
          method<&P::renameUnmountedVolumeWithDiskUtilExecutablePath>(
              "renameUnmountedVolumeWithDiskUtilExecutablePath:forDiskIdentifier:toNewName:reply:"),
          method<&P::sysctlConfigureKextHibernateCheckWithValue>(
              "sysctlConfigureKextHibernateCheckWithValue:reply:"),
          method<&P::getLatestDiskMountLogsWithReply>("getLatestDiskMountLogsWithReply:"),
          method<&P::checkFilterInstalledFSDriversWithList>(
              "checkFilterInstalledFSDriversWithList:reply:"),
          method<&P::revealFSDir>("revealFSDir:"),
          method<&P::addLinkPath>("addLinkPath:forDiskPath:"),
      },
      [](std::shared_ptr<platform::xpc::MessageSender> sender) -> std::shared_ptr<P> {
        return std::make_shared<HelperToolProxy>(std::move(sender));
      });
  return interface;
}

}  // namespace shared
