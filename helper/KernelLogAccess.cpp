/*
 * Decides kernel-log access by asking polkit for the change-system risk without interaction, so a
 * caller lacking a kept grant or a rule is refused rather than prompted.
 */
#include "helper/KernelLogAccess.hpp"

#include "platform/xpc/Connection.hpp"

namespace helper {

bool mayReadKernelLog(const Caller& caller, CallerAuthorization& authorization) {
  return authorization
      .authorize(caller, OperationRisk::ChangeSystem, CallerAuthorization::Interaction::No)
      .ok();
}

bool currentCallerMayReadKernelLog(CallerAuthorization& authorization) {
  auto* connection = platform::xpc::Connection::current();
  if (connection == nullptr) return true;  // the helper itself
  // The caller is named from the connection's peer: bus name, effective uid, pid and whether it is
  // on the system bus.
  const Caller caller{connection->peerName(), connection->effectiveUserIdentifier(),
                      connection->processIdentifier(), connection->peerIsOnSystemBus()};
  return mayReadKernelLog(caller, authorization);
}

}  // namespace helper
