// The install-state and loaded-extension requests.
#include "app/helperclient/KextInstallStateDetectable.hpp"

#include <utility>

#include "app/console/Console.hpp"
#include "app/settings/Configuration.hpp"
#include "app/settings/SettingsKeys.hpp"

namespace app::helperclient {

namespace {

void printReceivedError(const platform::Error& error) {
  console::plainLine("XPC Received error: " + error.message);
}

const platform::Error kNoConnection("no connection to the helper");

}  // namespace

void KextInstallStateDetectable::detectKextInstallState(InstallStateCompletion completion) {
  using shared::KernelInstallState;
  // The path is read before any request, so a bundle without the key never opens a connection.
  auto kextPath = settings::Configuration::value(settings::kKextInstallPath);
  if (!kextPath.ok()) {
    // Without the path there is nothing the helper could load.
    console::plainLine("Cannot read " + std::string(settings::kKextInstallPath) + ": " +
                       kextPath.error().message);
    // A missing path is reported as success with `failed`, not as a failure. The failure side of
    // the result is kept for a helper refusal.
    if (completion) completion(InstallStateResult::success(KernelInstallState::failed));
    return;
  }
  auto fail = [completion](const platform::Error& error) {
    printReceivedError(error);
    if (!completion) return;
    // Only a refusal fails the result. Every other error, no connection included, becomes success
    // with `failed`, just as an unreachable helper does.
    if (auto refusal = refusalOf(error))
      completion(InstallStateResult::failure(std::move(*refusal)));
    else
      completion(InstallStateResult::success(KernelInstallState::failed));
  };
  auto request = beginHelperRequest(fail);
  if (!request) {
    fail(kNoConnection);
    return;
  }
  // The invalidator is bound to the connection this request went out on.
  request->helper->loadInstalledKernelExtensionAtPath(
      kextPath.value(), [completion, finished = request->finished,
                         invalidateConnection = helperToolConnectionInvalidator(
                             request->connection)](std::uint64_t state, std::int32_t kextReturn) {
        // The load call's return code is only logged; the state passed on comes from `state`
        // alone.
        console::debugLine("OSStatus from KextManagerLoadKextWithURL was: " +
                           std::to_string(kextReturn));
        if (completion)
          completion(InstallStateResult::success(
              shared::kernelInstallStateFromRaw(state).value_or(KernelInstallState::failed)));
        // The completion runs first, then the connection is invalidated, and only then is the
        // request marked finished.
        invalidateConnection();
        finished();
      });
}

void KextInstallStateDetectable::getLoadedKernelExtensionInfos(
    std::optional<std::string> bundleIdentifier, KextInfosCompletion completion) {
  auto fail = [completion](const platform::Error& error) {
    printReceivedError(error);
    if (completion) completion(std::nullopt);
  };
  auto request = beginHelperRequest(fail);
  if (!request) {
    fail(kNoConnection);
    return;
  }
  // An absent identifier is passed through as absent, which asks the helper for every loaded
  // extension.
  request->helper->getLoadedKernelExtensionInfosWithBundleIdentifier(
      std::move(bundleIdentifier),
      [completion, finished = request->finished,
       invalidateConnection = helperToolConnectionInvalidator(request->connection)](
          platform::xpc::OptionalDictionary infos) {
        // The caller cannot tell a helper that returned no dictionary from a failed request,
        // because fail also passes nullopt.
        if (completion) completion(std::move(infos));
        invalidateConnection();
        finished();
      });
}

}  // namespace app::helperclient
