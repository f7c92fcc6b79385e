// KextInstallStateDetectable: the driver requests that the application
// delegate sends at launch through its helper connection: load the driver's
// kernel side and learn its state, and list the loaded kernel extensions.
// Each invalidates the connection after its reply. The caller connects first
// (connectToHelperTool); completions run on the connection's reply thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/helperclient/HelperRefusal.hpp"
#include "app/helperclient/OperationResult.hpp"
#include "app/helperclient/XPNConnectable.hpp"
#include "platform/plist/Value.hpp"
#include "shared/KernelInstallState.hpp"

namespace app::helperclient {

// The driver's state, or the helper's refusal to find it out for this caller.
using InstallStateResult = OperationResult<shared::KernelInstallState, HelperRefusal>;

class KextInstallStateDetectable : public virtual XPNConnectable {
 public:
  using InstallStateCompletion = std::function<void(const InstallStateResult& result)>;
  using KextInfosCompletion = std::function<void(std::optional<platform::plist::Dictionary> infos)>;

  // Asks the helper to load the kernel side named by "KEXT_INSTALL_PATH" and
  // gives its state. The helper unreachable, no connection, no such key in
  // the Info.plist, or a state outside the table: `failed`. A helper that
  // refuses this caller (polkit, or a dismissed password prompt): the
  // refusal, which says nothing about the driver.
  void detectKextInstallState(InstallStateCompletion completion);

  // The loaded kernel extensions (all of them when `bundleIdentifier` is
  // none), keyed by bundle identifier; none when the helper has none or the
  // request failed.
  void getLoadedKernelExtensionInfos(std::optional<std::string> bundleIdentifier,
                                     KextInfosCompletion completion);
};

}  // namespace app::helperclient
