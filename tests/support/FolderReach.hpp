// Whether a user can get to a file: every folder from "/" down to the one
// that holds it must let that user search it (the x bit of the class that
// applies to them: owner, else group, else others; root passes everywhere).
// A test that runs a program as another user checks this first, so that a
// build tree in a folder only root may enter fails the set-up by naming that
// folder instead of failing later for a reason the program cannot see.
// Access control lists are not read: the machines the tests run on use none.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"

namespace quellon::testsupport {

// Who asks: a user id, its group and its supplementary groups.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;

  // `uid` with the group and the supplementary groups its passwd and group
  // entries give (as setpriv --init-groups sets them), or with none beyond
  // its own group when `withGroups` is false (setpriv --clear-groups).
  static platform::Result<Account> of(uid_t uid, bool withGroups = true);
};

struct FolderMode {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

// A folder's owner, group and mode (following links, as a path walk does).
using FolderLookup = std::function<platform::Result<FolderMode>(const std::filesystem::path&)>;

// The first folder on the way from "/" to `target` (its own folder included,
// `target` itself not) that `who` may not enter; nothing when it may enter
// them all. `target` must be absolute.
platform::Result<std::optional<std::filesystem::path>> firstClosedFolder(
    const std::filesystem::path& target, const Account& who, const FolderLookup& lookup);

// The same on the real file system.
platform::Result<std::optional<std::filesystem::path>> firstClosedFolder(
    const std::filesystem::path& target, const Account& who);

// Nothing when `who` can get to `target`; otherwise an Error that names the
// folder in the way, its owner and its mode.
platform::Result<void> reachableBy(const std::filesystem::path& target, const Account& who);

}  // namespace quellon::testsupport
