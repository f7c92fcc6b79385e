/*
 * Checks the test-side parser against mountinfo lines of the real shape: one with an optional
 * field and an escaped space, one without optional fields, and malformed lines that must yield
 * nothing.
 */
#include "tests/support/MountTable.hpp"

#include <gtest/gtest.h>

namespace {

using quellon::testsupport::parseMountInfoLine;

TEST(MountTable, MountInfoLinesWithAndWithoutOptionalFields) {
  auto fuse = parseMountInfoLine(
      "412 29 7:1 / /media/root/Holiday\\040Photos rw,nosuid,nodev,relatime shared:233 - "
      "fuseblk /dev/loop0p1 rw,user_id=0,group_id=0,allow_other,blksize=4096");
  ASSERT_TRUE(fuse);
  EXPECT_EQ(fuse->source, "/dev/loop0p1");
  EXPECT_EQ(fuse->target, "/media/root/Holiday Photos");
  EXPECT_EQ(fuse->type, "fuseblk");
  // The per-mount options (the sixth field) are kept, not the super options that follow the
  // source.
  EXPECT_EQ(fuse->options, "rw,nosuid,nodev,relatime");

  auto plain = parseMountInfoLine("25 1 254:0 / / rw,relatime - ext4 /dev/vda rw");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->source, "/dev/vda");
  EXPECT_EQ(plain->target, "/");

  for (const char* broken : {"", "no separator here", "1 2 3:4 / /x rw - ext4"})
    EXPECT_FALSE(parseMountInfoLine(broken)) << broken;
}

}  // namespace
