// Quellon_Pro on a real X desktop: Xvfb, with and without a tray host
// (trayer, an XEmbed tray), a private session bus, clicks by xdotool and
// screenshots (import, imagemagick) kept under the build tree. The program
// is watched from outside, as a user sees it: its visible windows, found by
// xdotool by process id, and the pixels on the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/xpc/BusNames.hpp"
#include "quellon/BundleLayout.hpp"
#include "tests/desktop/XDesktop.hpp"
#include "tests/support/HelperTestBus.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/SystemStack.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using xdesktop::changedShare;
using xdesktop::Child;
using xdesktop::colours;
using xdesktop::output;
using xdesktop::readLine;
using xdesktop::Rect;
using xdesktop::run;
using xdesktop::waitFor;

// The status item is a small window: an icon in the tray, or the fallback
// button window in the top-right corner.
bool isStatusItem(const Rect& r) { return r.width <= 48 && r.height <= 48 && r.y < 40; }

class DesktopTest : public ::testing::Test {
 protected:
  static constexpr int kScreenWidth = 1024;
  // The least a popover is: wider and higher than any status item.
  static constexpr int kPopoverWidth = 100, kPopoverHeight = 50;

  void SetUp() override {
    for (const char* program : {"Xvfb", "trayer", "xdotool", "import", "dbus-daemon"}) {
      QUELLON_REQUIRE_SETUP(xdesktop::haveProgram(program),
                            std::string(program) + " is not installed");
    }
    // A home, settings and runtime folder of the test's own: the application
    // writes its defaults, telemetry and autostart entry there.
    char folder[] = "/tmp/quellon-desktop.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    home_ = folder;
    for (const char* sub : {"config", "state", "cache", "data", "runtime"})
      fs::create_directories(home_ / sub);
    ::chmod((home_ / "runtime").c_str(), 0700);

    std::string error;
    auto server = xdesktop::startXvfb(kScreenWidth, 768, &error);
    QUELLON_REQUIRE_SETUP(server.has_value(), error);
    xvfb_ = std::move(server->process);
    display_ = server->display;

    // The session bus the application claims its name on (single instance).
    int busPipe[2];
    ASSERT_EQ(::pipe(busPipe), 0);
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=3"},
        std::vector<std::string>{}, busPipe[1]);
    ::close(busPipe[1]);
    busAddress_ = readLine(busPipe[0]);
    QUELLON_REQUIRE_SETUP(!busAddress_.empty(), "the private session bus did not start");

    // The helper of this build on its private bus, so that the application
    // finds its driver loaded (state 2) instead of a helper that is not
    // installed on this machine (state 4: the broken-driver alert, exit 72).
    auto helperBus = quellon::testsupport::HelperTestBus::start();
    QUELLON_REQUIRE_SETUP(helperBus.ok(),
                          helperBus.ok() ? std::string() : helperBus.error().message);
    helperBus_ = std::move(helperBus).value();
    fs::create_directories(DESKTOP_ARTIFACTS_DIR);
  }

  void TearDown() override {
    apps_.clear();
    helperBus_.reset();
    tray_.reset();
    bus_.reset();
    xvfb_.reset();
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
  }

  void startTray() {
    tray_ = xdesktop::startTray(display_);
    ASSERT_TRUE(tray_) << "trayer did not start or never took the tray selection";
  }

  // Ends the applications this test started.
  void stopApplications() { apps_.clear(); }

  Child& startApplication() {
    apps_.push_back(std::make_unique<Child>(
        std::vector<std::string>{QUELLON_APP_BUNDLE_DIR "/Contents/MacOS/Quellon_Pro"},
        std::vector<std::string>{
            "DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "HOME=" + home_.string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_STATE_HOME=" + (home_ / "state").string(),
            "XDG_CACHE_HOME=" + (home_ / "cache").string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
            std::string(platform::xpc::kBusAddressVariable) + "=" + helperBus_->address()}));
    return *apps_.back();
  }

  // The visible windows of process `pid` by X window id, in screen
  // coordinates.
  std::map<std::string, Rect> windowsOf(pid_t pid) {
    return xdesktop::visibleWindows(display_, pid);
  }

  std::vector<Rect> statusItemsOf(pid_t pid) {
    std::vector<Rect> items;
    for (const auto& [id, r] : windowsOf(pid))
      if (isStatusItem(r)) items.push_back(r);
    return items;
  }

  // Waits for the one status item of `app` and returns it once the tray has
  // placed it: the tray may move an icon while it lays itself out, so the
  // place counts when two reads a moment apart agree.
  std::optional<Rect> waitForStatusItem(Child& app) {
    std::optional<Rect> last, placed;
    waitFor([&] {
      const auto items = statusItemsOf(app.pid());
      std::optional<Rect> now;
      if (items.size() == 1) now = items.front();
      if (now && now == last) placed = now;
      last = now;
      return placed.has_value();
    });
    return placed;
  }

  // Waits for a visible window of `app` that is not among `before` and is at
  // least `minWidth` by `minHeight` pixels.
  std::optional<Rect> waitForNewWindow(Child& app, const std::map<std::string, Rect>& before,
                                       int minWidth, int minHeight) {
    std::optional<Rect> found;
    waitFor([&] {
      for (const auto& [id, r] : windowsOf(app.pid()))
        if (!before.count(id) && r.width >= minWidth && r.height >= minHeight) found = r;
      return found.has_value();
    });
    return found;
  }

  bool waitForOnlyStatusItem(Child& app) {
    return waitFor([&] {
      auto windows = windowsOf(app.pid());
      return windows.size() == 1 && isStatusItem(windows.begin()->second);
    });
  }

  void click(const Rect& r, int button) {
    // No --sync: it waits for a motion that never comes when the pointer is
    // already there (a second click on the same icon).
    std::string command =
        "DISPLAY=" + display_ + " xdotool mousemove " + std::to_string(r.x + r.width / 2) + " " +
        std::to_string(r.y + r.height / 2) + " sleep 0.2 click " + std::to_string(button);
    ASSERT_EQ(run(command), 0) << command;
  }

  QImage screenshot(const std::string& name) {
    std::this_thread::sleep_for(500ms);  // painted, not just mapped
    fs::path file = fs::path(DESKTOP_ARTIFACTS_DIR) / name;
    std::string command;
    for (const auto& word : xdesktop::screenshotCommand(display_, file.string()))
      command += "'" + word + "' ";
    EXPECT_EQ(run(command), 0) << command;
    QImage image(QString::fromStdString(file.string()));
    EXPECT_FALSE(image.isNull()) << file;
    return image;
  }

  // A popover shown under the status item: below it, inside the screen,
  // painted with more than a flat background.
  void expectPopoverUnder(const Rect& popover, const Rect& item, const QImage& before,
                          const QImage& after) {
    EXPECT_GE(popover.y, item.bottom()) << popover << " under " << item;
    EXPECT_GE(popover.x, 0) << popover;
    EXPECT_LE(popover.right(), kScreenWidth) << popover;
    EXPECT_GT(changedShare(before, after, popover), 0.5) << "the popover is not on screen";
    EXPECT_GT(colours(after, popover), 20u) << "the popover shows one flat colour";
  }

  std::string display_;

 private:
  fs::path home_;
  std::string busAddress_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> tray_;
  std::unique_ptr<quellon::testsupport::HelperTestBus> helperBus_;
  std::vector<std::unique_ptr<Child>> apps_;
};

// With a tray host the status item sits in the tray; a left click opens the
// popover under it, a second closes it, a right click drops down the menu.
TEST_F(DesktopTest, TrayIconOpensThePopoverAndTheStatusMenu) {
  startTray();
  Child& app = startApplication();
  auto item = waitForStatusItem(app);
  ASSERT_TRUE(item) << "Quellon_Pro never showed exactly one status item";
  EXPECT_GE(item->x, kScreenWidth - 96) << "the icon is in the tray at the top right";
  const QImage empty = screenshot("tray-status-item.png");

  auto windows = windowsOf(app.pid());
  click(*item, 1);
  auto popover = waitForNewWindow(app, windows, kPopoverWidth, kPopoverHeight);
  ASSERT_TRUE(popover) << "no popover after a left click on the tray icon";
  expectPopoverUnder(*popover, *item, empty, screenshot("tray-popover.png"));

  click(*item, 1);
  EXPECT_TRUE(waitForOnlyStatusItem(app)) << "a second left click leaves the popover open";

  windows = windowsOf(app.pid());
  click(*item, 3);
  auto menu = waitForNewWindow(app, windows, 60, 100);
  ASSERT_TRUE(menu) << "no status menu after a right click on the tray icon";
  const QImage shown = screenshot("tray-menu.png");
  EXPECT_GT(changedShare(empty, shown, *menu), 0.5) << "the menu is not on screen";
  EXPECT_GT(menu->height, 200) << "the menu has its items: " << *menu;
  run("DISPLAY=" + display_ + " xdotool key Escape");
  EXPECT_TRUE(waitForOnlyStatusItem(app)) << "Escape leaves the menu open";
  EXPECT_FALSE(app.waitForExit(0ms)) << "the application ended";
}

// A second start hands over to the first, which shows its popover; the tray
// keeps one status item.
TEST_F(DesktopTest, ASecondStartAddsNoSecondStatusItem) {
  startTray();
  Child& first = startApplication();
  auto item = waitForStatusItem(first);
  ASSERT_TRUE(item) << "Quellon_Pro never showed exactly one status item";
  const QImage empty = screenshot("second-start-before.png");
  auto windows = windowsOf(first.pid());

  Child& second = startApplication();
  EXPECT_EQ(second.waitForExit(20s), std::optional<int>(0))
      << "the second Quellon_Pro did not hand over and exit";
  auto popover = waitForNewWindow(first, windows, kPopoverWidth, kPopoverHeight);
  ASSERT_TRUE(popover) << "the first Quellon_Pro did not show its popover";
  expectPopoverUnder(*popover, *item, empty, screenshot("second-start-popover.png"));
  EXPECT_EQ(statusItemsOf(first.pid()).size(), 1u);
  EXPECT_TRUE(windowsOf(second.pid()).empty()) << "the second start left windows behind";
  EXPECT_FALSE(first.waitForExit(0ms)) << "the first application ended";
}

// With a mounted NTFS volume on the machine the popover shows the main
// screen with the volume presented beside the list (the pane is there only
// when a disk is).
TEST_F(DesktopTest, ThePopoverPresentsAMountedNtfsVolume) {
  auto image = quellon::testsupport::LoopImage::withPartitions(
      "gpt", {{{"ntfs", "Photos"}, 0}}, 64 * quellon::testsupport::LoopImage::kMiB);
  QUELLON_REQUIRE_SETUP(image.ok(), image.ok() ? std::string() : image.error().message);
  auto partition = (*image)->waitForPartition(1);
  ASSERT_TRUE(partition.ok()) << partition.error().message;
  bool mounted = false;
  for (int attempt = 0; attempt < 50 && !mounted; ++attempt) {
    mounted = quellon::testsupport::runProgram("udisksctl",
                                               {"mount", "--no-user-interaction", "-b", *partition})
                  .ok();
    if (!mounted) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(mounted) << "udisks2 did not mount " << *partition;

  startTray();
  Child& app = startApplication();
  auto item = waitForStatusItem(app);
  ASSERT_TRUE(item) << "Quellon_Pro never showed exactly one status item";
  auto windows = windowsOf(app.pid());
  click(*item, 1);
  // The list and the pane side by side: far wider than the list alone.
  auto popover = waitForNewWindow(app, windows, 600, 300);
  ASSERT_TRUE(popover) << "no popover with the volume presented";
  screenshot("tray-popover-ntfs-volume.png");
  EXPECT_FALSE(app.waitForExit(0ms)) << "the application ended";
  stopApplications();
  EXPECT_TRUE((*image)->detach().ok());
}

// Without a tray host the fallback window stands in at the top-right corner
// and its click opens the same popover.
TEST_F(DesktopTest, WithoutTrayTheFallbackWindowOpensThePopover) {
  Child& app = startApplication();
  auto button = waitForStatusItem(app);
  ASSERT_TRUE(button) << "Quellon_Pro never showed its fallback status window";
  EXPECT_GT(button->x, kScreenWidth - 60);
  const QImage empty = screenshot("fallback-status-item.png");

  auto windows = windowsOf(app.pid());
  click(*button, 1);
  auto popover = waitForNewWindow(app, windows, kPopoverWidth, kPopoverHeight);
  ASSERT_TRUE(popover) << "no popover after a click on the fallback window";
  expectPopoverUnder(*popover, *button, empty, screenshot("fallback-popover.png"));
}

}  // namespace
