// The client side of HelperToolProtocol: each operation becomes a message on
// the XPC connection that made the proxy.
#pragma once

#include <memory>

#include "platform/xpc/RemoteProxy.hpp"
#include "shared/HelperToolProtocol.hpp"

namespace shared {

// The inheritance from RemoteProxy is private, so clients reach the helper only through the
// protocol's members. The class is final, so no subclass can change how the members are sent.
class HelperToolProxy final : public HelperToolProtocol, private platform::xpc::RemoteProxy {
 public:
  // The sender is moved into the base; the proxy keeps it for as long as the proxy lives.
  explicit HelperToolProxy(std::shared_ptr<platform::xpc::MessageSender> sender)
      : RemoteProxy(std::move(sender)) {}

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

 private:
  // M is the HelperToolProtocol member pointer that picks the table entry, and A is deduced from
  // what each member forwards, reply block included.
  template <auto M, class... A>
  void send(A&&... args) {
    // Fetches the static table on each call, which costs only a pointer copy after the first. The
    // table is passed so that invoke can send M with that entry's selector and bounds.
    invoke<M>(*helperToolInterface(), std::forward<A>(args)...);
  }
};

}  // namespace shared
