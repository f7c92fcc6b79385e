// Asks polkit (org.freedesktop.PolicyKit1 on the system bus) whether a
// process may perform an action: the check a privileged service makes before
// it serves a caller that is not root.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/Result.hpp"

namespace platform::xpc {

struct PolkitSubject {
  pid_t pid = -1;
  std::uint64_t startTime = 0;  // the process's start time in clock ticks since boot
  uid_t uid = static_cast<uid_t>(-1);
};

// The start time of a process (field 22 of /proc/<pid>/stat), which pins the
// subject to that process even if its id is reused; none when it is gone.
std::optional<std::uint64_t> processStartTime(pid_t pid);

// True when polkit authorises the subject for the action. With
// allowUserInteraction polkit may ask the user to authenticate, so the call
// can take as long as the user does. An Error when polkit cannot be asked.
Result<bool> checkAuthorization(const PolkitSubject& subject, const std::string& actionId,
                                bool allowUserInteraction);

}  // namespace platform::xpc
