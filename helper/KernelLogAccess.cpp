#include "helper/KernelLogAccess.hpp"

#include "platform/xpc/Connection.hpp"
#include "platform/xpc/Polkit.hpp"

namespace helper {

bool mayReadKernelLog(const Caller& caller, const std::string& manageDisksAction) {
  if (caller.uid == 0) return true;
  // polkit can name only callers on the system bus.
  if (!caller.onSystemBus || manageDisksAction.empty()) return false;
  auto allowed = platform::xpc::checkAuthorization(caller.busName, manageDisksAction,
                                                   /*allowUserInteraction=*/false);
  return allowed.ok() && *allowed;
}

bool currentCallerMayReadKernelLog(const std::string& manageDisksAction) {
  auto* connection = platform::xpc::Connection::current();
  if (connection == nullptr) return true;  // the helper itself
  const Caller caller{connection->peerName(), connection->effectiveUserIdentifier(),
                      connection->processIdentifier(), connection->peerIsOnSystemBus()};
  return mayReadKernelLog(caller, manageDisksAction);
}

}  // namespace helper
