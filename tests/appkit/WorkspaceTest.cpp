/*
 * Tests openURL, which hands a URL to the desktop only when it is an https link with a host or a
 * file URL naming an existing local folder. Also tests launchApplication, which starts a bundle's
 * program. Each URL case gets its own UrlRecorder and ConsoleCapture, and each launch test builds
 * a bundle whose shell program writes its session id to a file.
 */
#include "platform/appkit/Workspace.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/appkit/testing/UrlRecorder.hpp"
#include "platform/plist/File.hpp"
#include "tests/ui_support/UiTest.hpp"

namespace fs = std::filesystem;

TEST(OpenURL, HandsOnOnlyWebLinksAndFolders) {
  uitest::TempDir dir;
  uitest::writeFile(dir / "file.txt", "x");
  std::string folder = "file://" + dir.path().string();
  struct Case {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://example.org/help?topic=ntfs", true},
      {folder, true},
      {folder + "/", true},
      {"file://" + (dir / "file.txt").string(), false},
      {"file://" + (dir / "missing").string(), false},
      {"file://otherhost" + dir.path().string(), false},
      {"http://example.org/", false},
      {"https:///no-host", false},
      {"javascript:alert(1)", false},
      {"x-settings:security", false},
      {"/just/a/path", false},
      {"", false},
  };
  // Every refused URL prints a "not opening" line and records nothing; every accepted one records
  // exactly one URL. A file, a missing path, a file URL with a host, plain http, a host-less https
  // and other schemes are all refused.
  for (const auto& c : cases) {
    uitest::ConsoleCapture console;
    appkit::testing::UrlRecorder recorder;
    EXPECT_EQ(appkit::openURL(c.url), c.opened) << c.url;
    EXPECT_EQ(recorder.urls().size(), c.opened ? 1u : 0u) << c.url;
    EXPECT_EQ(console.contains("not opening"), !c.opened) << c.url;
  }
}

TEST(OpenURL, DesktopRefusalIsFalseWithAConsoleLine) {
  uitest::ConsoleCapture console;
  // A recorder built with false stands for a desktop that refuses the URL.
  appkit::testing::UrlRecorder recorder(false);
  EXPECT_FALSE(appkit::openURL("https://example.org/"));
  EXPECT_TRUE(console.contains("did not open"));
}

namespace {

// A bundle whose program writes its process and session ids to `out`.
fs::path makeLaunchableBundle(const uitest::TempDir& dir, const fs::path& out) {
  fs::path app = dir / "Launched.app";
  platform::plist::Dictionary info{{"CFBundleExecutable", platform::plist::Value("Launched")},
                                   {"CFBundleIdentifier", platform::plist::Value("test.launched")}};
  fs::create_directories(app / "Contents" / "MacOS");
  EXPECT_TRUE(platform::plist::writeFile(app / "Contents" / "Info.plist", info).ok());
  fs::path program = app / "Contents" / "MacOS" / "Launched";
  // Field 6 of /proc/<pid>/stat is the session id. Writing to a .tmp file and renaming it makes
  // the file appear only once complete, so the wait below never reads it half written.
  uitest::writeFile(program, "#!/bin/sh\ncut -d' ' -f6 /proc/$$/stat > '" + out.string() +
                                 ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  return app;
}

}  // namespace

TEST(LaunchApplication, StartsTheProgramDetachedInItsOwnSessionWithoutZombie) {
  uitest::TempDir dir;
  fs::path out = dir / "sid";
  fs::path app = makeLaunchableBundle(dir, out);
  ASSERT_TRUE(appkit::launchApplication(app));
  ASSERT_TRUE(uitest::runUntil([&] { return fs::exists(out); }));
  std::ifstream in(out);
  long sid = 0;
  in >> sid;
  EXPECT_GT(sid, 0);
  EXPECT_NE(sid, static_cast<long>(::getsid(0)));
  // Nothing is left for this process to reap.
  errno = 0;
  // ECHILD means this process has no children at all, so the launch left no child behind to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(LaunchApplication, RefusesWhatCannotRun) {
  uitest::TempDir dir;
  fs::path app = makeLaunchableBundle(dir, dir / "sid");
  fs::path noProgram = dir / "Empty.app";
  fs::create_directories(noProgram / "Contents");
  fs::path notExecutable = dir / "Plain.app";
  fs::copy(app, notExecutable, fs::copy_options::recursive);
  fs::permissions(notExecutable / "Contents" / "MacOS" / "Launched", fs::perms::owner_read);
  // Three refusals: a bundle that does not exist, one with no Info.plist or program, and one whose
  // program is only readable by its owner.
  for (const fs::path& path : {dir / "Missing.app", noProgram, notExecutable}) {
    uitest::ConsoleCapture console;
    EXPECT_FALSE(appkit::launchApplication(path)) << path;
    EXPECT_TRUE(console.contains("cannot launch")) << path;
  }
}
