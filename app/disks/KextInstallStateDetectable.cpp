// The install-state and loaded-extension requests.
#include "app/disks/KextInstallStateDetectable.hpp"

#include <utility>

#include "app/disks/Configuration.hpp"
#include "app/disks/Console.hpp"
#include "app/disks/SettingsKeys.hpp"

namespace {

void printReceivedError(const platform::Error& error) {
  console::plainLine("XPC Received error: " + error.message);
}

}  // namespace

void KextInstallStateDetectable::detectKextInstallState(InstallStateCompletion completion) {
  using shared::KernelInstallState;
  auto connection = helperToolConnection();
  // Every failing path answers the completion with KernelInstallState::failed. This covers the
  // proxy's error handler, a missing connection and an unreadable install-path setting.
  auto helper = connection ? connection->remoteObjectProxyWithErrorHandler(
                                 [completion](const platform::Error& error) {
                                   printReceivedError(error);
                                   if (completion) completion(KernelInstallState::failed);
                                 })
                           : nullptr;
  if (!helper) {
    printReceivedError(platform::Error("no connection to the helper"));
    if (completion) completion(KernelInstallState::failed);
    return;
  }
  // The setting is read only after a proxy exists, so a missing connection is reported before an
  // unreadable setting.
  auto kextPath = Configuration::value(settings::kKextInstallPath);
  if (!kextPath.ok()) {
    console::plainLine("Cannot read " + std::string(settings::kKextInstallPath) + ": " +
                       kextPath.error().message);
    if (completion) completion(KernelInstallState::failed);
    return;
  }
  // The invalidator for this connection is captured and called only after the completion has run.
  // A raw state that kernelInstallStateFromRaw cannot map becomes failed, and the kext load status
  // is only logged.
  helper->loadInstalledKernelExtensionAtPath(
      kextPath.value(), [invalidateConnection = helperToolConnectionInvalidator(connection),
                         completion](std::uint64_t state, std::int32_t kextReturn) {
        console::debugLine("OSStatus from KextManagerLoadKextWithURL was: " +
                           std::to_string(kextReturn));
        if (completion)
          completion(shared::kernelInstallStateFromRaw(state).value_or(KernelInstallState::failed));
        invalidateConnection();
      });
}

void KextInstallStateDetectable::getLoadedKernelExtensionInfos(
    std::optional<std::string> bundleIdentifier, KextInfosCompletion completion) {
  auto connection = helperToolConnection();
  auto helper = connection ? connection->remoteObjectProxyWithErrorHandler(
                                 [completion](const platform::Error& error) {
                                   printReceivedError(error);
                                   // A connection error reaches the completion as nullopt, the
                                   // same value that a reply without a dictionary passes on, so
                                   // the completion cannot tell the two apart.
                                   if (completion) completion(std::nullopt);
                                 })
                           : nullptr;
  if (!helper) {
    printReceivedError(platform::Error("no connection to the helper"));
    if (completion) completion(std::nullopt);
    return;
  }
  helper->getLoadedKernelExtensionInfosWithBundleIdentifier(
      std::move(bundleIdentifier),
      [invalidateConnection = helperToolConnectionInvalidator(connection),
       completion](platform::xpc::OptionalDictionary infos) {
        if (completion) completion(std::move(infos));
        invalidateConnection();
      });
}
