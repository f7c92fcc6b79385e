// Asks polkit (org.freedesktop.PolicyKit1 on the system bus) whether a caller
// may perform an action: the check a privileged system-bus service makes
// before it serves a caller that is not root. The caller is named by its
// unique name on the system bus, so polkit takes the caller's identity from
// the bus daemon's record of that connection, never from a process id that
// may have been reused.
#pragma once

#include <string>

#include "platform/core/Result.hpp"

namespace platform::xpc {

// True when polkit authorises the system-bus connection `uniqueBusName`
// (":1.42") for the action. With allowUserInteraction polkit may ask the
// user to authenticate, so the call can take as long as the user does. An
// Error when polkit cannot be asked. Only meaningful for a name on the
// system bus: polkit resolves the name there.
Result<bool> checkAuthorization(const std::string& uniqueBusName, const std::string& actionId,
                                bool allowUserInteraction);

}  // namespace platform::xpc
