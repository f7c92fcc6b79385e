/*
 * Tests the Linux mount watching that produces workspace-style notifications. parseMountInfo turns
 * mountinfo text into a table from block device to its mount points. mountChanges compares two
 * such tables and produces mount, unmount and rename notifications. MountWatcher re-reads its file
 * on rescan and posts each change on the main queue.
 */
#include "platform/appkit/MountNotifications.hpp"

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "tests/ui_support/UiTest.hpp"

using appkit::kDidMountNotification;
using appkit::kDidRenameVolumeNotification;
using appkit::kDidUnmountNotification;
using appkit::kVolumeOldURLKey;
using appkit::kVolumeURLKey;
using appkit::MountTable;
using appkit::WorkspaceNotification;

namespace {

// Builds one mountinfo line with the source and fs type after the "-" separator, the layout the
// parser reads.
std::string line(const std::string& source, const std::string& point,
                 const std::string& type = "fuseblk") {
  return "36 25 0:51 / " + point + " rw,nosuid - " + type + " " + source + " rw\n";
}

}  // namespace

// Only the /dev sources are kept; proc and tmpfs drop out. Octal escapes are undone: \040 gives a
// space, \011 a tab and \134 a backslash. The optional fields "shared:5 master:2" before the
// separator are skipped. A device's two mount points keep their file order.
TEST(MountInfo, KeepsBlockDevicesAndUndoesEscapes) {
  uitest::ConsoleCapture console;
  std::string text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n" +
                     line("proc", "/proc", "proc") + line("tmpfs", "/run", "tmpfs") +
                     line("/dev/loop0", "/media/root/My\\040Disk") +
                     "40 25 7:1 / /media/root/tab\\011and\\134slash rw shared:5 master:2 - ntfs3 "
                     "/dev/loop1 rw\n" +
                     line("/dev/loop0", "/mnt/second");
  MountTable table = appkit::parseMountInfo(text);
  EXPECT_EQ(table, (MountTable{{"/dev/vda1", {"/"}},
                               {"/dev/loop0", {"/media/root/My Disk", "/mnt/second"}},
                               {"/dev/loop1", {"/media/root/tab\tand\\slash"}}}));
  EXPECT_TRUE(console.lines().empty());
}

// Two lines without fields and five bad escapes (\9, a trailing backslash, \400, \000, \04)
// produce only two console lines in all. Each bad escape stays in the path literally.
TEST(MountInfo, OddLinesAndEscapesGiveOneConsoleLineEachAndNoCrash) {
  uitest::ConsoleCapture console;
  std::string text = "garbage\n36 25 0:51 / /x rw\n" + line("/dev/a", "/m/odd\\9x") +
                     line("/dev/b", "/m/trail\\") + line("/dev/c", "/m/big\\400") +
                     line("/dev/d", "/m/nul\\000") + line("/dev/e", "/m/short\\04");
  MountTable table = appkit::parseMountInfo(text);
  EXPECT_EQ(table, (MountTable{{"/dev/a", {"/m/odd\\9x"}},
                               {"/dev/b", {"/m/trail\\"}},
                               {"/dev/c", {"/m/big\\400"}},
                               {"/dev/d", {"/m/nul\\000"}},
                               {"/dev/e", {"/m/short\\04"}}}));
  EXPECT_EQ(console.lines().size(), 2u);
  EXPECT_TRUE(console.contains("without its fields"));
  EXPECT_TRUE(console.contains("odd escape"));
}

// Each case compares a before table with an after table.
TEST(MountChanges, MountsUnmountsAndRenames) {
  auto url = appkit::volumeURL;
  struct Case {
    const char* what;
    MountTable before, after;
    std::vector<WorkspaceNotification> expected;
  } cases[] = {
      {"nothing changed", {{"/dev/a", {"/m/a"}}}, {{"/dev/a", {"/m/a"}}}, {}},
      {"a mount",
       {},
       {{"/dev/a", {"/media/u/My Disk"}}},
       {{kDidMountNotification, {{kVolumeURLKey, "file:///media/u/My%20Disk/"}}}}},
      {"an unmount",
       {{"/dev/a", {"/m/a"}}},
       {},
       {{kDidUnmountNotification, {{kVolumeURLKey, url("/m/a")}}}}},
      {"a rename: the same device elsewhere in one change",
       {{"/dev/a", {"/m/Old"}}},
       {{"/dev/a", {"/m/New"}}},
       {{kDidRenameVolumeNotification,
         {{kVolumeURLKey, url("/m/New")}, {kVolumeOldURLKey, url("/m/Old")}}}}},
      {"one device leaves, another comes: no rename",
       {{"/dev/a", {"/m/a"}}},
       {{"/dev/b", {"/m/b"}}},
       {{kDidUnmountNotification, {{kVolumeURLKey, url("/m/a")}}},
        {kDidMountNotification, {{kVolumeURLKey, url("/m/b")}}}}},
      {"a second mount point of a mounted device",
       {{"/dev/a", {"/m/a"}}},
       {{"/dev/a", {"/m/a", "/m/b"}}},
       {{kDidMountNotification, {{kVolumeURLKey, url("/m/b")}}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appkit::mountChanges(c.before, c.after), c.expected) << c.what;
  }
}

// The watcher reads the file when it is built, so the first state posts nothing. After the
// rewrite, one rescan yields a rename and a mount, in that order, both on the main thread.
TEST(MountWatcher, PostsChangesOfItsFileOnTheMainQueue) {
  uitest::TempDir dir;
  auto file = dir / "mountinfo";
  uitest::writeFile(file, line("/dev/loop0", "/media/u/Old"));
  std::vector<WorkspaceNotification> heard;
  bool onMain = true;
  appkit::MountWatcher watcher(
      [&](const WorkspaceNotification& n) {
        onMain = onMain && platform::dispatch::isMainThread();
        heard.push_back(n);
      },
      file.string());
  uitest::writeFile(file, line("/dev/loop0", "/media/u/New") + line("/dev/loop1", "/media/u/X"));
  watcher.rescan();
  ASSERT_TRUE(uitest::runUntil([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard[0].name, kDidRenameVolumeNotification);
  EXPECT_EQ(heard[1].name, kDidMountNotification);
  EXPECT_TRUE(onMain);
  watcher.rescan();  // nothing changed: nothing more
  // Runs the loop for 100 ms so that any change still queued would have time to arrive.
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(heard.size(), 2u);
}

// Changes still queued for the main queue when the watcher goes are dropped,
// not delivered to an observer that may be gone with it.
TEST(MountWatcher, QueuedChangesDieWithTheWatcher) {
  uitest::TempDir dir;
  auto file = dir / "mountinfo";
  uitest::writeFile(file, "");
  int heard = 0;
  {
    // The watcher is destroyed at the end of this block, before the main loop runs the change that
    // rescan queued.
    appkit::MountWatcher watcher([&](const WorkspaceNotification&) { ++heard; }, file.string());
    uitest::writeFile(file, line("/dev/loop0", "/media/u/X"));
    watcher.rescan();
  }
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(heard, 0);
}

TEST(MountWatcher, AMissingFileWatchesNothing) {
  uitest::ConsoleCapture console;
  // A path that does not exist gives a "cannot watch" console line, and rescan on it does nothing.
  appkit::MountWatcher watcher([](const WorkspaceNotification&) {}, "/nonexistent/mountinfo");
  watcher.rescan();
  EXPECT_TRUE(console.contains("cannot watch"));
}
