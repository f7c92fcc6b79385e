// The options a caller may give the NTFS mount tool: an allow-list after
// udisks2's for ntfs-3g, with values checked, and always nosuid,nodev.
// uid= and gid= may name only the caller (root may name anyone).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/core/Result.hpp"

namespace helper {

struct MountCaller {
  uid_t uid = 0;
  // The groups the caller belongs to (its primary group among them).
  std::vector<gid_t> groups;

  // The caller's groups as the user database gives them.
  static MountCaller forUser(uid_t uid);
};

// The option list to pass on ("..." joined by commas, ending in
// "nosuid,nodev"), or the refusal naming the first option not allowed.
platform::Result<std::string> filterNtfsMountOptions(const std::string& options,
                                                     const MountCaller& caller);

}  // namespace helper
