// Who may read the kernel's own log lines through the helper: the kernel
// keeps them from ordinary users (dmesg_restrict), so the helper serves them
// only to root and to a caller polkit allows the manage-disks action without
// asking anyone (an administrator's kept authorisation, a rule). Everyone
// else is given the helper's own mount results instead.
#pragma once

#include <string>

#include "helper/CallerAuthorization.hpp"

namespace helper {

bool mayReadKernelLog(const Caller& caller, CallerAuthorization& authorization);

// The caller of the message being served (root when none is on the bus).
bool currentCallerMayReadKernelLog(CallerAuthorization& authorization);

}  // namespace helper
