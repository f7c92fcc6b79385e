/*
 * Decides whether to serve one caller for one operation. Root passes at once, and a caller who is
 * not root but is off the system bus is refused with EACCES. Otherwise the action configured for
 * the operation's risk is checked with the shared authority. A check that could not be made keeps
 * the authority's own error code, while a negative answer becomes EACCES with polkit's reason.
 */
#include "helper/CallerAuthorization.hpp"

#include <cerrno>

namespace helper {

// Delegates to the second constructor with a new authority of its own; the two differ only in
// where the authority comes from.
PolkitCallerAuthorization::PolkitCallerAuthorization(PolkitActions actions)
    : PolkitCallerAuthorization(std::move(actions),
                                std::make_shared<platform::xpc::PolkitAuthority>()) {}

PolkitCallerAuthorization::PolkitCallerAuthorization(
    PolkitActions actions, std::shared_ptr<platform::xpc::PolkitAuthority> authority)
    : actions_(std::move(actions)), authority_(std::move(authority)) {}

platform::Result<void> PolkitCallerAuthorization::authorize(const Caller& caller,
                                                            OperationRisk risk,
                                                            Interaction interaction) {
  if (caller.uid == 0) return {};
  const std::string who = "uid " + std::to_string(caller.uid) + " (" + caller.busName + ")";
  if (!caller.onSystemBus)
    return platform::Error(
        who + " is not root, and on a bus other than the system bus only root is served", EACCES);
  const std::string& action = actions_.forRisk(risk);
  // An action left empty refuses every caller who is not root for that risk, and polkit is not
  // asked.
  if (action.empty()) return platform::Error("no polkit action is configured for " + who, EACCES);
  // ReadState is checked with the read purpose, and any other risk with the change purpose.
  // Interaction::No passes false, so polkit may not prompt the user.
  auto answer =
      authority_->check(caller.busName, action,
                        /*allowUserInteraction=*/interaction == Interaction::Allowed,
                        risk == OperationRisk::ReadState ? platform::xpc::PolkitPurpose::ReadState
                                                         : platform::xpc::PolkitPurpose::Change);
  if (!answer.ok())
    return platform::Error(
        who + " could not be authorised for " + action + ": " + answer.error().message,
        answer.error().code);
  if (!answer->authorized)
    return platform::Error(who + " is not authorised for " + action + ": " + answer->reason,
                           EACCES);
  return {};
}

}  // namespace helper
