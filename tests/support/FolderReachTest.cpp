/*
 * Checks firstClosedFolder against tables of made-up folder modes, then against real folders under
 * /tmp. Each table case gives the walk a lookup that answers only for the folders it lists, so a
 * walk that asks about any other folder fails with that folder's name. The real-folder test also
 * checks the text that reachableBy produces.
 */
#include "tests/support/FolderReach.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace {

namespace fs = std::filesystem;
using quellon::testsupport::Account;
using quellon::testsupport::firstClosedFolder;
using quellon::testsupport::FolderMode;

constexpr uid_t kUser = 1750;
constexpr gid_t kUserGroup = 1750;
constexpr gid_t kDisk = 6;

struct Case {
  const char* what;
  std::map<std::string, FolderMode> folders;  // every folder on the way
  Account who;
  const char* target;
  const char* closed;  // the first folder in the way; nullptr: reachable
};

const Account kPlainUser{kUser, kUserGroup, {}};
// kDiskUser differs from kPlainUser only in holding kDisk as a supplementary group, which the
// group cases rely on.
const Account kDiskUser{kUser, kUserGroup, {kDisk}};
const Account kRoot{0, 0, {}};

TEST(FolderReach, TheFirstFolderTheUserMayNotEnter) {
  const FolderMode open{0, 0, 0755};
  // A case lists no folder below the expected closed one, because the walk stops there; the 01777
  // of /tmp carries bits beyond the x bits, which mayEnter does not look at.
  const Case cases[] = {
      {"open all the way",
       {{"/", open}, {"/tmp", {0, 0, 01777}}, {"/tmp/s", open}},
       kPlainUser,
       "/tmp/s/app",
       nullptr},
      {"root's home",
       {{"/", open}, {"/root", {0, 0, 0700}}, {"/root/q", open}},
       kPlainUser,
       "/root/q/build/app",
       "/root"},
      {"the nearest folder counts, the file itself does not",
       {{"/", open}, {"/srv", open}, {"/srv/x", {0, 0, 0700}}},
       kPlainUser,
       "/srv/x/app",
       "/srv/x"},
      {"root enters a folder closed to all",
       {{"/", open}, {"/root", {0, 0, 0700}}},
       kRoot,
       "/root/app",
       nullptr},
      {"the owner's own bits, also when others' would let in",
       {{"/", open}, {"/home", open}, {"/home/u", {kUser, kUserGroup, 0611}}},
       kPlainUser,
       "/home/u/app",
       "/home/u"},
      {"a folder of the user's own",
       {{"/", open}, {"/home", open}, {"/home/u", {kUser, 0, 0700}}},
       kPlainUser,
       "/home/u/app",
       nullptr},
      {"a supplementary group's bits",
       {{"/", open}, {"/d", {0, kDisk, 0710}}},
       kDiskUser,
       "/d/app",
       nullptr},
      {"the group's bits, also when others' would let in",
       {{"/", open}, {"/d", {0, kDisk, 0701}}},
       kDiskUser,
       "/d/app",
       "/d"},
      {"not in the group: others' bits",
       {{"/", open}, {"/d", {0, kDisk, 0710}}},
       kPlainUser,
       "/d/app",
       "/d"},
      {"the user's own group",
       {{"/", open}, {"/g", {0, kUserGroup, 0750}}},
       kPlainUser,
       "/g/app",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto closed = firstClosedFolder(c.target, c.who, [&](const fs::path& folder) {
      auto found = c.folders.find(folder.string());
      // A folder outside the case's map becomes an error, so the assertion below names the extra
      // folder that was looked up.
      if (found == c.folders.end())
        return platform::Result<FolderMode>(platform::Error("unexpected " + folder.string()));
      return platform::Result<FolderMode>(found->second);
    });
    ASSERT_TRUE(closed.ok()) << closed.error().message;
    if (c.closed == nullptr)
      EXPECT_FALSE(closed->has_value()) << **closed;
    else
      EXPECT_EQ(closed->value_or("(reachable)"), fs::path(c.closed));
  }
}

TEST(FolderReach, AFolderThatCannotBeReadOrARelativePathIsAnError) {
  auto unknown = firstClosedFolder("/x/app", kPlainUser, [](const fs::path& folder) {
    return platform::Result<FolderMode>(platform::Error("no " + folder.string()));
  });
  ASSERT_FALSE(unknown.ok());
  // The first folder the walk looks up is /, so the lookup's own error comes back unchanged.
  EXPECT_EQ(unknown.error().message, "no /");
  // A relative path is refused with EINVAL before any lookup.
  EXPECT_FALSE(firstClosedFolder("relative/app", kPlainUser).ok());
}

// The same on real folders: one only its owner (root, or whoever runs the
// test) may enter.
TEST(FolderReach, RealFolders) {
  char pattern[] = "/tmp/quellon-reach.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path top = pattern;
  // The modes are set after creation so the umask cannot change them: the top folder is open to
  // all, and closed is open to its owner alone.
  fs::create_directories(top / "closed/inner");
  ::chmod(top.c_str(), 0755);
  ::chmod((top / "closed").c_str(), 0700);
  // The stranger's uid always differs from the uid running the test, so it owns none of the
  // folders made here and is judged by the others' bits.
  const Account stranger{::getuid() == 65534 ? 65533u : 65534u, 65534, {}};
  auto closed = firstClosedFolder(top / "closed/inner/app", stranger);
  auto open = firstClosedFolder(top / "app", stranger);
  auto reached = quellon::testsupport::reachableBy(top / "closed/inner/app", stranger);
  // Every result is taken before the folders are removed, so a failed assertion below leaves
  // nothing behind in /tmp.
  fs::remove_all(top);
  ASSERT_TRUE(closed.ok() && open.ok());
  EXPECT_EQ(closed->value_or("(reachable)"), top / "closed");
  EXPECT_FALSE(open->has_value());
  ASSERT_FALSE(reached.ok());
  EXPECT_NE(reached.error().message.find("cannot enter " + (top / "closed").string()),
            std::string::npos)
      << reached.error().message;
  EXPECT_NE(reached.error().message.find("mode 700"), std::string::npos) << reached.error().message;
}

}  // namespace
