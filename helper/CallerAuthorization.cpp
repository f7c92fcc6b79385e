#include "helper/CallerAuthorization.hpp"

#include "platform/xpc/Polkit.hpp"

namespace helper {

platform::Result<void> PolkitCallerAuthorization::authorize(const Caller& caller,
                                                            OperationRisk risk) {
  if (caller.uid == 0) return {};
  const std::string who = "uid " + std::to_string(caller.uid) + " (" + caller.busName + ")";
  if (!caller.onSystemBus)
    return platform::Error(
        who + " is not root, and on a bus other than the system bus only root is served");
  const std::string& action = actions_.forRisk(risk);
  if (action.empty()) return platform::Error("no polkit action is configured for " + who);
  auto authorised = platform::xpc::checkAuthorization(caller.busName, action,
                                                      /*allowUserInteraction=*/true);
  if (!authorised.ok()) return authorised.error();
  if (!*authorised) return platform::Error("polkit did not authorise " + who + " for " + action);
  return {};
}

}  // namespace helper
