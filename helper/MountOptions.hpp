// The options a caller may give the NTFS mount tool: an allow-list after
// udisks2's for ntfs-3g, with values checked, and always nosuid,nodev.
// uid= and gid= may name only the caller (root may name anyone), in
// canonical decimal; the number parsed is what the tool gets. Without uid=,
// gid= or a mask the volume is given to the caller and kept private
// (uid=<caller>,gid=<caller's primary group>,umask=077). The list always
// ends with a user mapping file that no volume can supply, so that the
// volume's own (.NTFS-3G/UserMapping) never decides; the options that would
// let the volume decide (acl, permissions, inherit, usermapping=) are refused.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Result.hpp"

namespace helper {

struct MountCaller {
  uid_t uid = 0;
  // The groups the caller belongs to (its primary group among them).
  std::vector<gid_t> groups;
  // Its primary group; none for a user the user database does not know.
  std::optional<gid_t> primaryGroup;

  // The caller's groups as the user database gives them.
  static MountCaller forUser(uid_t uid);
};

// The mask given when the caller gives none.
inline constexpr std::string_view kPrivateUmask = "umask=077";
// The user mapping every list ends with: an absolute path outside every
// volume, which no system has.
inline constexpr std::string_view kNoUserMapping = "usermapping=/nonexistent";

// The option list to pass on ("..." joined by commas, ending in the
// defaults and "nosuid,nodev,usermapping=/nonexistent"), or the refusal naming the first option not
// allowed.
platform::Result<std::string> filterNtfsMountOptions(const std::string& options,
                                                     const MountCaller& caller);

}  // namespace helper
