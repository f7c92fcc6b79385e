#include "helper/CallerAuthorization.hpp"

#include "platform/xpc/Polkit.hpp"

namespace helper {

platform::Result<void> PolkitCallerAuthorization::authorize(uid_t uid, pid_t pid) {
  if (uid == 0) return {};
  auto startTime = platform::xpc::processStartTime(pid);
  if (!startTime) return platform::Error("the calling process " + std::to_string(pid) + " is gone");
  auto authorised = platform::xpc::checkAuthorization({pid, *startTime, uid}, actionId_,
                                                      /*allowUserInteraction=*/true);
  if (!authorised.ok()) return authorised.error();
  if (!*authorised)
    return platform::Error("polkit did not authorise uid " + std::to_string(uid) + " for " +
                           actionId_);
  return {};
}

platform::Result<void> ScriptedCallerAuthorization::authorize(uid_t uid, pid_t) {
  if (uid == 0 || (allowOthers_ && allowOthers_(uid))) return {};
  return platform::Error("uid " + std::to_string(uid) + " is not authorised");
}

}  // namespace helper
