// The mount notifications on the real mount table: an NTFS image on a loop
// device mounted with ntfs-3g, moved to a folder whose name needs escaping,
// and unmounted, while a watcher reads /proc/self/mountinfo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/appkit/MountNotifications.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"

namespace fs = std::filesystem;
namespace dispatch = platform::dispatch;
using appkit::WorkspaceNotification;
using quellon::testsupport::LoopImage;

namespace {

int run(const std::string& command) { return std::system(command.c_str()); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class MountWatcherSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    char pattern[] = "/tmp/quellon-mounts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    // A private mount of its own, so that a mount can be moved inside it
    // whatever the propagation of the folder above.
    ASSERT_EQ(run("mount --bind " + quoted(root) + " " + quoted(root) +
                  " && mount --make-private " + quoted(root)),
              0);
    bound = true;
    fs::create_directories(root / "first");
    fs::create_directories(root / "second name");
  }
  void TearDown() override {
    if (root.empty()) return;
    run("umount " + quoted(root / "second name") + " 2>/dev/null");
    run("umount " + quoted(root / "first") + " 2>/dev/null");
    if (bound) run("umount " + quoted(root));
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Pumps the main queue until a notification named `name` whose volume URL
  // is `url` arrived.
  bool waitFor(const std::string& name, const std::string& url) {
    return dispatch::runMainQueueUntil(
        [&] {
          for (const auto& n : heard) {
            auto it = n.userInfo.find(appkit::kVolumeURLKey);
            if (n.name == name && it != n.userInfo.end() && it->second == url) return true;
          }
          return false;
        },
        dispatch::Duration(10));
  }

  fs::path root;
  bool bound = false;
  std::vector<WorkspaceNotification> heard;
};

}  // namespace

TEST_F(MountWatcherSystemTest, MountRenameAndUnmountOfARealVolume) {
  auto image = LoopImage::withFileSystem({"ntfs", "QWATCH"});
  ASSERT_TRUE(image.ok()) << image.error().message;
  dispatch::markMainThread();
  appkit::MountWatcher watcher([&](const WorkspaceNotification& n) { heard.push_back(n); });

  ASSERT_EQ(run("ntfs-3g " + image.value()->device() + " " + quoted(root / "first")), 0);
  EXPECT_TRUE(waitFor(appkit::kDidMountNotification, appkit::volumeURL((root / "first").string())));

  heard.clear();
  ASSERT_EQ(run("mount --move " + quoted(root / "first") + " " + quoted(root / "second name")), 0);
  std::string newUrl = appkit::volumeURL((root / "second name").string());
  ASSERT_TRUE(waitFor(appkit::kDidRenameVolumeNotification, newUrl));
  for (const auto& n : heard) {
    if (n.name != appkit::kDidRenameVolumeNotification) continue;
    EXPECT_EQ(n.userInfo.at(appkit::kVolumeOldURLKey),
              appkit::volumeURL((root / "first").string()));
    EXPECT_NE(newUrl.find("second%20name/"), std::string::npos) << newUrl;
  }

  heard.clear();
  ASSERT_EQ(run("umount " + quoted(root / "second name")), 0);
  EXPECT_TRUE(waitFor(appkit::kDidUnmountNotification, newUrl));
}
