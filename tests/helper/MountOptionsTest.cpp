// The NTFS mount's option allow-list: what passes (always with nosuid,nodev
// and a user mapping no volume supplies added), what is refused and why, and
// that a refusal runs nothing.
#include "helper/MountOptions.hpp"
#include "tests/helper/HelperFixture.hpp"

namespace helper::test {
namespace {

// An ordinary caller: uid 1000, groups 1000, 24 and 100, primary group 1000. The passing rows with
// gid=24 and gid=100 depend on this group list. The refused gid=0 depends on 0 being absent from
// it.
const MountCaller kUser{1000, {1000, 24, 100}, 1000};
// As caller, root may name any uid and gid, as the row uid=4242,gid=77,umask=0 shows. Its own
// defaults are uid 0 and gid 0.
const MountCaller kRoot{0, {0}, 0};
// A uid with no group list and no primary group, so nothing can fill in gid=. Its expected string
// carries uid=4242 but no gid=.
const MountCaller kUnknown{4242, {}, std::nullopt};

// The expected strings show how the result is built. The caller's options stay first, in their
// order. uid= and gid= (the primary group) are appended when absent. umask=077 is added when no
// mask is given, but not after umask=022 or after dmask and fmask.
// nosuid,nodev,usermapping=/nonexistent is always appended, even after the caller's own
// nosuid,nodev. For kUser with "gid=24" that gives
// "gid=24,uid=1000,umask=077,nosuid,nodev,usermapping=/nonexistent".
TEST(NtfsMountOptions, AllowedOptionsPassWithNosuidNodevAdded) {
  struct Row {
    std::string options;
    const MountCaller* caller;
    std::string passed;
  };
  for (
      const auto& row : std::vector<Row>{
          // Without uid=, gid= or a mask the volume is the caller's, private.
          {"", &kUser, "uid=1000,gid=1000,umask=077,nosuid,nodev,usermapping=/nonexistent"},
          {"rw", &kUser, "rw,uid=1000,gid=1000,umask=077,nosuid,nodev,usermapping=/nonexistent"},
          {"ro,noatime,windows_names,big_writes", &kUser,
           "ro,noatime,windows_names,big_writes,uid=1000,gid=1000,umask=077,nosuid,nodev,"
           "usermapping=/nonexistent"},
          {"uid=1000,gid=100,umask=022", &kUser,
           "uid=1000,gid=100,umask=022,nosuid,nodev,usermapping=/nonexistent"},
          {"uid=1000", &kUser, "uid=1000,gid=1000,umask=077,nosuid,nodev,usermapping=/nonexistent"},
          {"gid=24", &kUser, "gid=24,uid=1000,umask=077,nosuid,nodev,usermapping=/nonexistent"},
          {"dmask=0077,fmask=177,locale=en_US.UTF-8", &kUser,
           "dmask=0077,fmask=177,locale=en_US.UTF-8,uid=1000,gid=1000,nosuid,nodev,usermapping=/"
           "nonexistent"},
          {"norecover,ignore_case,compression,nocompression", &kUser,
           "norecover,ignore_case,compression,nocompression,uid=1000,gid=1000,umask=077,nosuid,"
           "nodev,usermapping=/nonexistent"},
          {"nosuid,nodev,noexec", &kUser,
           "nosuid,nodev,noexec,uid=1000,gid=1000,umask=077,nosuid,nodev,usermapping=/nonexistent"},
          {"uid=0,gid=0", &kRoot, "uid=0,gid=0,umask=077,nosuid,nodev,usermapping=/nonexistent"},
          {"uid=4242,gid=77,umask=0", &kRoot,
           "uid=4242,gid=77,umask=0,nosuid,nodev,usermapping=/nonexistent"},
          {"", &kRoot, "uid=0,gid=0,umask=077,nosuid,nodev,usermapping=/nonexistent"},
          // A user the database does not know has no group to give.
          {"rw", &kUnknown, "rw,uid=4242,umask=077,nosuid,nodev,usermapping=/nonexistent"},
      }) {
    // The result holds either the option string to hand on or an error whose message gives the
    // reason.
    auto passed = filterNtfsMountOptions(row.options, *row.caller);
    // ASSERT ends the test at the first refused row. Its streamed message is only built on
    // failure, so error() is read only from a refused result and *passed below only from an
    // accepted one.
    ASSERT_TRUE(passed.ok()) << row.options << ": " << passed.error().message;
    EXPECT_EQ(*passed, row.passed) << row.options;
  }
}

// The refusals cover several kinds. Options outside the list are refused, as are allowed flags
// given a value (rw=1). So are a uid that is not the caller's and a gid outside the caller's
// groups. Ids not in canonical decimal are refused, even from root. So are masks such as 0800,
// 01777, 0x1f or an empty one, and locale values with path parts or spaces. The rest are options
// that would take owners from the volume, and empty items left by stray commas.
TEST(NtfsMountOptions, OtherOptionsAndBadValuesAreRefused) {
  struct Row {
    std::string options;
    const MountCaller* caller;
    // Matched as a substring of the error message, so a row may give the whole quoted reason or
    // only a part of it.
    std::string why;  // part of the refusal
  };
  for (const auto& row : std::vector<Row>{
           {"suid", &kUser, "\"suid\": not an allowed option"},
           {"rw,dev", &kUser, "\"dev\": not an allowed option"},
           {"suid", &kRoot, "\"suid\": not an allowed option"},
           {"remove_hiberfile", &kRoot, "not an allowed option"},
           {"no_detach", &kRoot, "not an allowed option"},
           {"allow_other", &kUser, "not an allowed option"},
           {"rw=1", &kUser, "not an allowed option"},
           {"windows_names=0", &kUser, "not an allowed option"},
           {"uid=0", &kUser, "only the caller's own user id"},
           {"uid=1001", &kUser, "only the caller's own user id"},
           // Canonical decimal only: ntfs-3g reads a leading 0 as octal and
           // 0x as hex, so 01000 would be uid 512.
           {"uid=01000", &kUser, "not a user id in decimal"},
           {"uid=+1000", &kUser, "not a user id in decimal"},
           {"uid=0x3e8", &kUser, "not a user id in decimal"},
           {"uid=065534", &kRoot, "not a user id in decimal"},
           {"uid=00", &kRoot, "not a user id in decimal"},
           {"uid= 1000", &kUser, "not a user id in decimal"},
           {"gid=010", &kUser, "not a group id in decimal"},
           {"gid=+24", &kUser, "not a group id in decimal"},
           {"gid=0x18", &kUser, "not a group id in decimal"},
           {"uid=-1", &kRoot, "not a user id"},
           {"uid=4294967295", &kRoot, "not a user id"},
           {"uid=1000x", &kUser, "not a user id"},
           {"uid=", &kUser, "not a user id"},
           {"gid=0", &kUser, "only a group of the caller"},
           {"gid=abc", &kUser, "not a group id"},
           {"umask=0800", &kUser, "not an octal mask"},
           {"umask=01777", &kUser, "not an octal mask"},
           {"fmask=", &kUser, "not an octal mask"},
           {"dmask=0x1f", &kUser, "not an octal mask"},
           {"locale=../../etc/x", &kUser, "not a locale name"},
           {"locale=a b", &kUser, "not a locale name"},
           // The owners are the helper's to give, never the volume's.
           {"acl", &kUser, "\"acl\": owners and permissions come from uid=, gid="},
           {"acl", &kRoot, "never from the volume"},
           {"permissions", &kRoot, "never from the volume"},
           {"inherit", &kUser, "never from the volume"},
           {"usermapping=.NTFS-3G/UserMapping", &kUser, "never from the volume"},
           {"rw,usermapping=/nonexistent", &kRoot, "never from the volume"},
           {"usermapping", &kUser, "never from the volume"},
           {"rw,,noatime", &kUser, "an empty option"},
           {"rw,", &kUser, "an empty option"},
           {",rw", &kUser, "an empty option"},
       }) {
    auto passed = filterNtfsMountOptions(row.options, *row.caller);
    // The streamed *passed is evaluated only when this assertion fails, that is when the result is
    // an accepted string.
    ASSERT_FALSE(passed.ok()) << row.options << " passed as " << *passed;
    EXPECT_NE(passed.error().message.find(row.why), std::string::npos)
        << row.options << ": " << passed.error().message;
  }
}

// forUser fills the caller from the system user database. Root must list group 0 and have primary
// group 0. uid 4000000000 is expected to have no entry, so it gets an empty group list and no
// primary group.
TEST(NtfsMountOptions, TheCallersGroupsComeFromTheUserDatabase) {
  const auto root = MountCaller::forUser(0);
  EXPECT_EQ(root.uid, 0u);
  EXPECT_NE(std::find(root.groups.begin(), root.groups.end(), 0u), root.groups.end());
  EXPECT_EQ(root.primaryGroup, std::optional<gid_t>(0));
  EXPECT_TRUE(MountCaller::forUser(4000000000u).groups.empty());
  EXPECT_EQ(MountCaller::forUser(4000000000u).primaryGroup, std::nullopt);
}

TEST_F(HelperFixture, ARefusedMountOptionRepliesTheRefusalAndRunsNothing) {
  // As uid 1000 the caller may not name uid=0, so that option is refused along with the unlisted
  // suid and dev.
  callerUid = 1000;
  makeTool();
  // The last list is refused at its third item, so earlier accepted items do not let the mount go
  // ahead.
  for (const std::string options : {"suid", "dev", "uid=0", "rw,exec,suid"}) {
    OutputCapture capture;
    tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4s1", options,
                                               (dir / "Volumes/Data").string(), capture.reply());
    EXPECT_EQ(capture.status, kRefusedStatus) << options;
    ASSERT_TRUE(capture.output) << options;
    EXPECT_NE(capture.output->find("refused mount option"), std::string::npos) << *capture.output;
  }
  // After all four refusals no program ran and the mount point was never created, so the options
  // are checked before any folder is made.
  EXPECT_TRUE(runner->calls().empty());
  EXPECT_FALSE(fs::exists(dir / "Volumes/Data"));
  // The log line names the operation and repeats the quoted option with its reason.
  EXPECT_TRUE(
      logger->contains("mountDiskWithMountNTFSExecutablePath: refused mount option \"suid\": "
                       "not an allowed option"));

  // The caller's own uid is fine, and the tool gets nosuid,nodev.
  OutputCapture own;
  tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4s1", "uid=1000,rw",
                                             (dir / "Volumes/Data").string(), own.reply());
  EXPECT_EQ(own.status, 0);
  // The mount point is made by handle; the mount tool is the one program run.
  ASSERT_EQ(runner->calls().size(), 1u);
  // The primary group comes from the real user database, which may have no entry for 1000, so the
  // expected string is built for either case. With primary group 1000 it is
  // "uid=1000,rw,gid=1000,umask=077,nosuid,nodev,usermapping=/nonexistent". Without one, the gid=
  // part is left out.
  const auto group = MountCaller::forUser(1000).primaryGroup;
  // The filtered options are the mount tool's second argument. at() throws, and so fails the test,
  // if fewer arguments were passed.
  EXPECT_EQ(runner->calls()[0].arguments.at(1),
            "uid=1000,rw," + (group ? "gid=" + std::to_string(*group) + "," : std::string()) +
                "umask=077,nosuid,nodev,usermapping=/nonexistent");
}

}  // namespace
}  // namespace helper::test
