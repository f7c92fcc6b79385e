// The mount-failed window: one window reused for every failure, and where
// each of its three buttons leads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "app/disks/DiskController.hpp"
#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "app/ui/feedback/FeedbackViewController.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "app/ui/mountfailed/MountFailedViewController.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "tests/application/AppTestEnvironment.hpp"

namespace {

using app::disks::DiskController;
using app::disks::DiskPtr;
using apptest::AppTest;
using apptest::Event;
namespace scripted = platform::diskarb::scripted;
namespace fd = platform::foundation;

// Looks the key up in whichever bundle is current, so after useBundle or addString the expected
// texts follow the test bundle rather than fixed literals.
std::string loc(const char* key) { return fd::Bundle::mainBundle()->localizedString(key); }

// Fixture: launches a quiet delegate, gives the scripted backend one whole disk, sdb, with two
// NTFS volumes, and records the object of each repair notification in repairs.
class MountFailedTest : public AppTest {
 protected:
  MountFailedTest() {
    // Empty overrides give the bundle as packaged. This has to happen before the delegate is made,
    // since the delegate reads the bundle at launch.
    useBundle({});
    delegate = std::make_unique<AppDelegate>(apptest::quietDelegateOptions(helper->factory()));
    delegate->applicationDidFinishLaunching();

    controller = DiskController::create();
    auto whole = scripted::ScriptedBackend::wholeDisk("sdb");
    disks->put(whole);
    disks->put(scripted::ScriptedBackend::volume("sdb1", whole, 1, "ntfs", "FIRST"));
    disks->put(scripted::ScriptedBackend::volume("sdb2", whole, 2, "ntfs", "SECOND"));
    // The whole disk plus its two volumes make three. disk() below only finds names the controller
    // has already seen.
    uitest::runUntil([&] { return controller->knownDisks().size() == 3; });
    token = fd::NotificationCenter::defaultCenter().addObserver(
        "fixDiskWhenMountFailedNotification", std::nullopt, [this](const fd::Notification& n) {
          // A notification whose object is missing or is not a string is recorded as nullopt. That
          // lets a test tell a repair of no particular disk apart from no repair at all.
          repairs.push_back(n.object && n.object->string() ? std::optional(*n.object->string())
                                                           : std::nullopt);
        });
  }
  // The observer is removed first, so its lambda, which captures this, cannot run on a dead
  // fixture. The shared windows outlive each test, so they are closed here.
  ~MountFailedTest() override {
    fd::NotificationCenter::defaultCenter().removeObserver(token);
    MountFailedViewController::shared().close();
    FeedbackViewController::shared().close();
    delegate.reset();
    // Queued work may still hold the controller. Waiting for the weak pointer to expire keeps its
    // callbacks out of the next test.
    std::weak_ptr<DiskController> gone = controller;
    controller.reset();
    uitest::runUntil([&] { return gone.expired(); });
  }

  // Linear search by BSD name. It returns nullptr for a name the controller does not know.
  DiskPtr disk(const std::string& bsdName) const {
    for (const auto& d : controller->knownDisks()) {
      if (d->bsdName() == bsdName) return d;
    }
    return nullptr;
  }

  // Puts a line into the test bundle's strings table and reopens the bundle.
  void addString(const std::string& key, const std::string& value) {
    // Appends to the strings table. The instruction cases append the same key again and again and
    // expect the latest line to be the one read.
    std::ofstream(bundlePath() / "Contents/Resources/en.lproj/Localizable.strings", std::ios::app)
        << "\n\"" << key << "\" = \"" << value << "\";\n";
    // Reopening the bundle is what makes the appended line visible to localizedString.
    useBundle({});
  }

  // Counts the window's "open" events for the DAMount Error source. Each show() is expected to add
  // one.
  std::size_t opened() const {
    std::size_t n = 0;
    for (const auto& e : trackedEvents()) {
      // The whole event is compared, so an event with other or extra properties is not counted.
      if (e == Event{"Vantrel", {{"source", "DAMount Error"}, {"action", "open"}}}) ++n;
    }
    return n;
  }

  // A default member initializer runs before the constructor body, so the factory passed to the
  // delegate there already points at this helper.
  std::shared_ptr<app::helperclient::ScriptedHelperTool> helper =
      app::helperclient::ScriptedHelperTool::create();
  std::unique_ptr<AppDelegate> delegate;
  std::shared_ptr<DiskController> controller;
  std::vector<std::optional<std::string>> repairs;
  fd::ObserverToken token;
};

TEST_F(MountFailedTest, OneWindowShowsTheLatestFailure) {
  auto& window = MountFailedViewController::shared();
  // shared() hands out one instance: two calls give the same address.
  EXPECT_EQ(&window, &MountFailedViewController::shared());
  delegate->showPopover();
  window.show("first title", "first message", "DAMount Error", disk("sdb1"));
  EXPECT_TRUE(window.isVisible());
  // Showing the window hid the popover that was opened just before.
  EXPECT_FALSE(delegate->popover().isShown());
  // The second show reuses the window. Its texts and BSD name are replaced, and it tracks another
  // open, so opened() reaches 2.
  window.show("second title", "second message", "DAMount Error", disk("sdb2"));
  EXPECT_EQ(window.proDownloadTitle()->text(), "second title");
  EXPECT_EQ(window.proDownloadMsg()->text(), "second message");
  EXPECT_EQ(window.mediaBSDName(), std::optional<std::string>("sdb2"));
  EXPECT_EQ(opened(), 2u);
  int windows = 0;
  // Counting the visible top-level widgets of this type shows that no second window was made.
  for (auto* w : QApplication::topLevelWidgets()) {
    windows += qobject_cast<MountFailedViewController*>(w) && w->isVisible() ? 1 : 0;
  }
  EXPECT_EQ(windows, 1);
  // Its look: on top, fixed size, no title, the feedback button's text.
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  // Equal minimum and maximum sizes mean the window cannot be resized.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_TRUE(window.windowTitle().isEmpty());
  EXPECT_EQ(window.feedbackBtn()->text().toStdString(), loc("Settings.Feedback.Title"));

  // Repair acts on the latest disk: the window closes, the popover opens
  // and the main screen hears the BSD name.
  window.repairDiskAction();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(delegate->popover().isShown());
  // Exactly one notification, carrying sdb2, the disk of the latest show rather than the first.
  EXPECT_EQ(repairs, (std::vector<std::optional<std::string>>{"sdb2"}));
}

TEST_F(MountFailedTest, ADiskWithoutBsdNameRepairsNothingInParticular) {
  auto known = disk("sdb1");
  // A copy of the description, so erasing the key leaves the known disk as it was.
  auto description = *known->diskDescription();
  description.erase(platform::diskarb::kDADiskDescriptionMediaBSDNameKey);
  auto nameless =
      app::disks::Disk::createWithSnapshots(known->diskRef(), false, description, std::nullopt);
  auto& window = MountFailedViewController::shared();
  window.show("t", "m", "DAMount Error", disk("sdb1"));
  // sdb1 is shown first, so this checks that the earlier BSD name is cleared and not kept.
  window.show("t", "m", "DAMount Error", nameless);
  EXPECT_EQ(window.mediaBSDName(), std::nullopt);
  window.repairDiskAction();
  // The repair still posts its notification, just with no object.
  EXPECT_EQ(repairs, (std::vector<std::optional<std::string>>{std::nullopt}));
}

// "Instructions" opens the bundled page as packaged; the link text may name
// another bundled page or an https page, nothing else.
TEST_F(MountFailedTest, InstructionsOpenTheBundledPageOrAnHttpsLink) {
  // One row per possible text for the instructions link.
  struct Case {
    const char* name;
    std::optional<std::string> link;  // none: the packaged text
    // The URLs the desktop is expected to receive; empty means nothing is opened.
    std::vector<std::string> opened;
  };
  // Only the packaged page, another page present in the bundle, and an https link open anything.
  // Plain words, a missing bundled page and a file: URL open nothing.
  const Case cases[] = {
      {"the packaged text", std::nullopt, {apptest::bundledPageUrl("help/mount-failed.html")}},
      {"another bundled page",
       "help/other-ntfs-driver.html",
       {apptest::bundledPageUrl("help/other-ntfs-driver.html")}},
      {"not a link", "see the manual", {}},
      {"a page the bundle lacks", "help/missing.html", {}},
      {"a file: URL", "file:///etc/passwd", {}},
      {"a link", "https://help.example.org/mount", {"https://help.example.org/mount"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each override appends a line, and the latest line wins. The packaged-text case therefore has
    // to come first, before any override exists.
    if (c.link) addString("MountFailed.Alert.CheckInstructions.Link", *c.link);
    // A fresh recorder per case, so URLs from earlier cases do not count.
    appkit::testing::UrlRecorder desktop;
    auto& window = MountFailedViewController::shared();
    window.show("t", "m", "DAMount Error", disk("sdb1"));
    window.checkInstructionsAction();
    EXPECT_EQ(desktop.urls(), c.opened);
    // The window closes whether or not a URL was opened.
    EXPECT_FALSE(window.isVisible());
  }
}

// The feedback link shows only where feedback can be sent; as shipped (no
// mailbox, no feedback service) it is hidden. Shown, it closes the window
// and asks.
TEST_F(MountFailedTest, TheFeedbackLinkShowsOnlyWhereFeedbackCanGo) {
  auto& window = MountFailedViewController::shared();
  window.show("t", "m", "DAMount Error", disk("sdb1"));
  EXPECT_TRUE(window.isVisible());
  // The fix and instructions buttons stay visible either way; only the feedback link depends on
  // configuration.
  EXPECT_FALSE(window.feedbackBtn()->isVisible()) << "a link that leads nowhere";
  EXPECT_TRUE(window.fixBtn()->isVisible());
  EXPECT_TRUE(window.checkInstructionsButton()->isVisible());

  // A feedback host in the bundle is enough to show the link. The link is decided on each show, so
  // the window is shown again.
  useBundle({{"FEEDBACK_ENDPOINT_HOST", "feedback.example.org"}});
  window.show("t", "m", "DAMount Error", disk("sdb1"));
  EXPECT_TRUE(window.feedbackBtn()->isVisible());
  // The scripted first-button answer to the feedback question leads on to the form.
  alerts->expect(loc("Alert.Feedback.Msg"), appkit::kAlertFirstButtonReturn);
  window.feedbackAction();
  EXPECT_FALSE(window.isVisible());
  // Exactly one question was asked.
  EXPECT_EQ(alerts->shown().size(), 1u);
  EXPECT_TRUE(FeedbackViewController::shared().isVisible());

  // The service is gone again: the window shown anew hides the link.
  useBundle({});
  // Shown again after the bundle lost its host, the window hides the link once more.
  window.show("t", "m", "DAMount Error", disk("sdb1"));
  EXPECT_FALSE(window.feedbackBtn()->isVisible());
}

}  // namespace
