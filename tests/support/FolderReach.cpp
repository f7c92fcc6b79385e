/*
 * Decides whether an account can get through every folder above a file. firstClosedFolder walks
 * the target's parent folders from the root through a FolderLookup and stops at the first one that
 * mayEnter refuses; the two-argument form does the walk with stat, reachableBy turns a refusal
 * into an EACCES error, and Account::of reads the passwd and group databases.
 */
#include "tests/support/FolderReach.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace quellon::testsupport {
namespace fs = std::filesystem;

namespace {

// Only one class decides. An owner is judged by the owner bits alone and a group member by the
// group bits, so mode 0611 on the user's own folder refuses them even though the others' bits
// would let them in.
bool mayEnter(const FolderMode& folder, const Account& who) {
  if (who.uid == 0) return true;
  if (folder.owner == who.uid) return (folder.mode & S_IXUSR) != 0;
  const bool inGroup = folder.group == who.gid || std::find(who.groups.begin(), who.groups.end(),
                                                            folder.group) != who.groups.end();
  if (inGroup) return (folder.mode & S_IXGRP) != 0;
  return (folder.mode & S_IXOTH) != 0;
}

platform::Result<FolderMode> statFolder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0)
    return platform::Error(folder.string() + ": " + std::strerror(errno), errno);
  return FolderMode{st.st_uid, st.st_gid, st.st_mode};
}

}  // namespace

platform::Result<Account> Account::of(uid_t uid, bool withGroups) {
  const passwd* entry = ::getpwuid(uid);
  if (entry == nullptr) return platform::Error("no passwd entry for uid " + std::to_string(uid));
  Account account{uid, entry->pw_gid, {}};
  if (!withGroups) return account;
  // When the buffer is too small, getgrouplist returns -1 and sets count to the size it needs. The
  // loop grows the buffer and retries, and the last resize trims it to the groups found.
  int count = 16;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0)
    groups.resize(static_cast<std::size_t>(count));
  groups.resize(static_cast<std::size_t>(count));
  account.groups = std::move(groups);
  return account;
}

platform::Result<std::optional<fs::path>> firstClosedFolder(const fs::path& target,
                                                            const Account& who,
                                                            const FolderLookup& lookup) {
  if (!target.is_absolute())
    return platform::Error("not an absolute path: " + target.string(), EINVAL);
  fs::path folder;
  // Walked as written, as the kernel walks it.
  for (const fs::path& part : target.parent_path()) {
    // For /root/q/build/app the folders looked up are /, /root, /root/q and /root/q/build. A
    // lookup error ends the walk at once.
    folder /= part;
    auto mode = lookup(folder);
    if (!mode.ok()) return mode.error();
    if (!mayEnter(*mode, who)) return std::optional<fs::path>(folder);
  }
  return std::optional<fs::path>();
}

platform::Result<std::optional<fs::path>> firstClosedFolder(const fs::path& target,
                                                            const Account& who) {
  return firstClosedFolder(target, who, statFolder);
}

platform::Result<void> reachableBy(const fs::path& target, const Account& who) {
  auto closed = firstClosedFolder(target, who);
  if (!closed.ok()) return closed.error();
  if (!closed->has_value()) return {};
  std::ostringstream said;
  said << "uid " << who.uid << " cannot enter " << (*closed)->string();
  // The folder is read a second time for the message, and the owner and mode are left out when
  // that read fails. Masking with 07777 drops the file type, so a 0700 folder prints as mode 700.
  if (auto mode = statFolder(**closed); mode.ok())
    said << " (owner " << mode->owner << ", group " << mode->group << ", mode " << std::oct
         << (mode->mode & 07777) << std::dec << ")";
  said << " on the way to " << target.string();
  return platform::Error(said.str(), EACCES);
}

}  // namespace quellon::testsupport
