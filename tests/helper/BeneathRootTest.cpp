// The walk below a configured folder: what it refuses, what it reports as a
// plain failure, and the folders it makes.
#include <sys/stat.h>

#include "helper/BeneathRoot.hpp"
#include "tests/helper/HelperFixture.hpp"

namespace helper::test {
namespace {

TEST_F(HelperFixture, TheWalkRefusesPathsOutsideOrThroughLinksAndFailsPlainlyOnMissingOnes) {
  fs::create_directories(dir / "root/real");
  fs::create_directories(dir / "elsewhere/inner");
  fs::create_directory_symlink(dir / "elsewhere", dir / "root/link");
  writeFile(dir / "root/file", "x");
  const BeneathRoot below({(dir / "root").string()}, "test path");
  struct Row {
    std::string path;
    bool refused;
    int code;  // the errno of a plain failure, or the one behind a refusal
  };
  const std::string root = (dir / "root").string();
  // Every row fails. Relative paths, dot or dot-dot parts, a trailing slash, the root itself and a
  // sibling that only shares the root's prefix are refused with EINVAL. A link or a regular file
  // met on the way is refused with no errno checked, while a missing folder is a plain ENOENT
  // failure.
  for (const auto& row : {
           Row{"relative/x", true, EINVAL},
           Row{root + "/real/../../elsewhere/x", true, EINVAL},
           Row{root + "/./real/x", true, EINVAL},
           Row{root + "/real/", true, EINVAL},
           Row{root, true, EINVAL},
           Row{(dir / "rootish/x").string(), true, EINVAL},
           Row{root + "/link/inner/x", true, 0},
           Row{root + "/file/x", true, 0},
           Row{root + "/missing/x", false, ENOENT},
       }) {
    auto opened = below.openParent(row.path);
    ASSERT_FALSE(opened.ok()) << row.path;
    EXPECT_EQ(opened.failure().refused, row.refused) << row.path;
    if (row.code != 0) {
      EXPECT_EQ(opened.failure().error.code, row.code) << row.path;
    }
    // Each failure message quotes the path as given.
    EXPECT_NE(opened.failure().error.message.find(row.path), std::string::npos)
        << opened.failure().error.message;
  }
  // A link is refused even as the last part, and the message names it as a symbolic link.
  auto linkAsLast = below.openFolder(root + "/link");
  ASSERT_FALSE(linkAsLast.ok());
  EXPECT_TRUE(linkAsLast.failure().refused);
  EXPECT_NE(linkAsLast.failure().error.message.find("is a symbolic link"), std::string::npos);
}

TEST_F(HelperFixture, TheWalkMakesMissingFoldersOnlyWhenAskedAndHandsBackTheLastOne) {
  const BeneathRoot below({(dir / "other").string(), (dir / "root").string()}, "test path");
  const fs::path wanted = dir / "root/a/b/c";
  // Without MissingFolders::Create a missing folder fails and nothing is made; the path lies below
  // the second configured root, not the first.
  EXPECT_FALSE(below.openFolder(wanted.string()).ok());
  EXPECT_FALSE(fs::exists(dir / "root/a"));
  auto made = below.openFolder(wanted.string(), MissingFolders::Create);
  ASSERT_TRUE(made.ok()) << made.failure().error.message;
  // The /proc link of the returned descriptor shows it is the deepest folder itself, and the
  // created folders get mode 0755.
  EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(made.value().get())), wanted);
  struct stat st {};
  ASSERT_EQ(::stat(wanted.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // openParent opens the folder b and hands back the last name, c, without opening it.
  auto parent = below.openParent(wanted.string());
  ASSERT_TRUE(parent.ok());
  EXPECT_EQ(parent.value().name, "c");
  EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(parent.value().folder.get())),
            dir / "root/a/b");
  // descriptorPath only formats a /proc/self/fd path from the number and an optional name.
  EXPECT_EQ(descriptorPath(3), "/proc/self/fd/3");
  EXPECT_EQ(descriptorPath(4, "c"), "/proc/self/fd/4/c");
}

}  // namespace
}  // namespace helper::test
