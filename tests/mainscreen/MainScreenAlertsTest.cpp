// The main screen's alerts as the person at the desk meets them: a screen
// replaced while one of its alerts is open, the keys of the erase
// confirmation, Open without a file manager, the repair information's own
// controller, the mount failures that end in the hibernation or the
// other-driver alert, the repair asked for by the mount-failed window, and
// the pane of a system or busy disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/disks/Disk.hpp"
#include "app/settings/Settings.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "app/ui/drawing/SpinningProgressIndicatorLayer.hpp"
#include "app/ui/mountfailed/DiskFixInformationController.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/appkit/testing/UrlRecorder.hpp"
#include "platform/diskarb/HibernateCheck.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/xpc/Wire.hpp"
#include "shared/NotificationNames.hpp"
#include "tests/mainscreen/MainScreenFixture.hpp"
#include "tests/ui_support/UiTest.hpp"

namespace mainscreen_test {
namespace {

namespace da = platform::diskarb;
using H = app::helperclient::ScriptedHelperTool;
using Op = da::scripted::Operation;
using platform::xpc::OptionalString;

constexpr const char* kMountLog = "getLatestDiskMountLogsWithReply:";
constexpr const char* kSysctl = "sysctlConfigureKextHibernateCheckWithValue:reply:";
constexpr const char* kHibernated =
    "The volume could not be mounted for writing because the computer that last used it left it "
    "hibernated or did not shut it down cleanly. Allow mounting such volumes?";

std::size_t countCalls(const std::vector<da::scripted::Call>& calls, Op op,
                       const std::string& bsd) {
  std::size_t n = 0;
  for (const auto& c : calls) n += c.operation == op && c.bsdName == bsd;
  return n;
}

// How many hibernation-check calls `helper` received that turn the check off.
std::size_t checksTurnedOff(const H& helper) {
  std::size_t n = 0;
  for (const auto& call : helper.calls(kSysctl)) {
    if (call.arguments.empty()) continue;
    if (const auto* byte = std::get_if<platform::xpc::BOOL>(&call.arguments[0])) n += *byte == 0;
    if (const auto* flag = std::get_if<bool>(&call.arguments[0])) n += !*flag;
  }
  return n;
}

// ExFAT chosen in the screen's erase menu, as a click on the item does.
void chooseExFat(QWViewController& screen) {
  for (QAction* item : screen.eraseMenu()->actions()) {
    if (item->data().toInt() == static_cast<int>(QWViewController::EraseType::ExFAT)) {
      item->trigger();
      return;
    }
  }
  ADD_FAILURE() << "no ExFAT item in the erase menu";
}

// The main screen in the popover of a running application, as a user starts
// it: the delegate owns the screen.
class AppScreenTest : public MainScreenTest {
 protected:
  AppScreenTest() {
    auto options = apptest::quietDelegateOptions(helper->factory());
    options.mainScreen = factory;
    delegate = std::make_unique<AppDelegate>(std::move(options));
  }
  ~AppScreenTest() override {
    appkit::setAlertPresenter(alerts);
    delegate.reset();
  }
  QWViewController* shown() const {
    return qobject_cast<QWViewController*>(delegate->popover().contentWidget());
  }
  // A fresh screen in a new popover, with `bsd` presented.
  QWViewController& presentScreen(const std::string& bsd) {
    delegate->presentInNewPopover(factory);
    auto* s = shown();
    EXPECT_NE(s, nullptr);
    s->resize(760, 370);
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
    auto row = s->rowIndexForBSDName(bsd);
    EXPECT_TRUE(row) << bsd;
    if (row) s->selectRow(*row);
    return *s;
  }

  AppDelegate::ScreenFactory factory = [this]() -> std::unique_ptr<QWidget> {
    return std::make_unique<QWViewController>(nullptr, controller, false);
  };
  std::unique_ptr<AppDelegate> delegate;
};

// A second start (the delegate presents a fresh main screen) while one of
// the screen's alerts is open: the alert's own event loop deletes the
// replaced screen once the start has returned; when the alert returns, the
// action must not go on with it (AddressSanitizer in the debug build reports
// any use of the deleted screen). The erase is chosen in the erase menu
// itself: its confirmation must wait until the menu's signal has returned,
// or the menu is deleted under its own signal.
TEST_F(AppScreenTest, AScreenReplacedUnderItsAlertGoesNoFurther) {
  struct Case {
    const char* name;
    std::string fsType;
    bool mounted;
    std::function<void(const std::string& bsd)> arrange;
    std::function<void(QWViewController&)> act;
    std::string alert;  // the alert during which the screen is replaced
  };
  const Case cases[] = {
      {"erase confirmation", "exfat", true, [](const std::string&) {}, chooseExFat, "Erase"},
      {"failed repair", "ntfs", false,
       [this](const std::string&) {
         helper->enqueue(kFda, H::reply(true));
         helper->enqueue(kCheck, H::connectionFailure());
       },
       [](QWViewController& s) { s.repairSelectedDisk(); }, "The volume could not be repaired."},
      {"failed erase", "exfat", false,
       [this](const std::string&) {
         helper->enqueue(kFda, H::reply(true));
         helper->enqueue(kFormat, H::connectionFailure());
       },
       chooseExFat, "The volume could not be erased."},
      {"refused unmount", "ntfs", true,
       [this](const std::string& bsd) {
         disks->script(Op::Unmount, bsd, {da::kDAReturnBusy, "target is busy"});
       },
       [](QWViewController& s) { s.mountOrUnmount(); }, "The volume could not be unmounted."},
      {"hibernation alert after a failed mount", "ntfs", false,
       [this](const std::string& bsd) {
         platform::foundation::UserDefaults::standardUserDefaults()->setBool(
             app::settings::kIgnoreHibernateFile.key, false);
         disks->script(Op::Mount, bsd, {da::kDAReturnNotPermitted, "hibernated"});
         helper->enqueue(kMountLog, H::reply(OptionalString("log"), std::int32_t{0}));
         helper->enqueue(kSysctl, H::reply(OptionalString(), std::int32_t{0}));
       },
       [](QWViewController& s) { s.mountOrUnmount(); }, "The volume could not be mounted for"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [whole, bsd] = caseDisk(n++);
    addVolume(whole, bsd, c.fsType, "VOL", c.mounted);
    ASSERT_TRUE(waitListed(static_cast<std::size_t>(n)));
    c.arrange(bsd);
    auto& first = presentScreen(bsd);
    auto presenter = std::make_shared<AlertDuring>();
    bool replaced = false;
    bool goneUnderTheAlert = false;
    QPointer<QWViewController> watched(&first);
    presenter->during = [&](const appkit::Alert& alert) {
      if (replaced || alert.messageText.find(c.alert) != 0) return;
      replaced = true;
      // The alert's event loop: the second start comes in it as an event,
      // and it runs on until the replaced screen has gone.
      QTimer::singleShot(0, [&] { delegate->presentInNewPopover(factory); });
      goneUnderTheAlert = uitest::execUntil([&] { return watched.isNull(); });
    };
    appkit::setAlertPresenter(presenter);
    c.act(first);
    EXPECT_TRUE(presenter->shown.empty()) << "the action's alert opened inside its trigger";
    ASSERT_TRUE(uitest::runUntil([&] { return replaced; })) << "no alert \"" << c.alert << "\"";
    EXPECT_TRUE(goneUnderTheAlert);
    ASSERT_NE(shown(), nullptr);
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
    appkit::setAlertPresenter(alerts);
  }
  // The erase confirmed on a screen that went away erased nothing.
  EXPECT_EQ(countCalls(disks->calls(), Op::Unmount, "sdb1"), 0u);
  // The hibernation setting chosen in the alert still counts.
  EXPECT_TRUE(app::settings::QWDefaults::boolean(app::settings::kIgnoreHibernateFile));
}

// Return and Enter press the default button of the erase confirmation,
// Escape its cancelling one: none of them erases; only choosing "Confirm"
// does. The texts keep their order.
TEST_F(MainScreenTest, TheEraseConfirmationErasesOnlyWhenConfirmIsChosen) {
  struct Case {
    const char* name;
    std::function<void(QMessageBox*)> answer;
    bool erases;
  };
  auto key = [](int code) {
    return [code](QMessageBox* box) {
      QWidget* target = box->focusWidget() ? box->focusWidget() : box;
      QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &press);
    };
  };
  auto clickButton = [](const char* title) {
    return [title](QMessageBox* box) {
      for (auto* button : box->buttons()) {
        if (button->text() == QString::fromUtf8(title)) button->click();
      }
    };
  };
  const Case cases[] = {
      {"Return", key(Qt::Key_Return), false},
      {"Enter", key(Qt::Key_Enter), false},
      {"Escape", key(Qt::Key_Escape), false},
      {"click on Cancel", clickButton("Cancel"), false},
      {"click on Confirm", clickButton("Confirm"), true},
  };
  appkit::setAlertPresenter(std::make_shared<appkit::MessageBoxPresenter>());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [whole, bsd] = caseDisk(n++);
    addVolume(whole, bsd, "exfat", "CAM", false);
    ASSERT_TRUE(waitListed(static_cast<std::size_t>(n)));
    present(bsd);
    if (c.erases) {
      helper->enqueue(kFda, H::reply(true));
      helper->enqueue(kFormat, H::reply(OptionalString("erased"), std::int32_t{0}));
    }
    QStringList titles;
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || answered || !box->isVisible()) return;
      answered = true;
      for (auto* button : box->buttons()) titles << button->text();
      c.answer(box);
    });
    poll.start(20);
    screen().handleEraseMenuItemAction(0);
    poll.stop();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(titles.contains(QStringLiteral("Confirm")) &&
                titles.contains(QStringLiteral("Cancel")))
        << titles.join(',').toStdString();
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
    if (c.erases) {
      EXPECT_TRUE(uitest::runUntil([&] { return helper->calls(kFormat).size() == 1; }));
      EXPECT_TRUE(uitest::runUntil([&] { return screen().busyDisks().empty(); }));
    } else {
      EXPECT_TRUE(helper->calls(kFormat).empty());
      EXPECT_TRUE(screen().busyDisks().empty());
    }
  }
  appkit::setAlertPresenter(alerts);
}

// Open hands the mount point to the file manager; when none answers the user
// is told where the files are; a volume without a mount point only logs.
TEST_F(MainScreenTest, OpenShowsTheVolumeOrSaysWhyNot) {
  addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  addVolume("sdc", "sdc1", "ntfs", "IDLE", false);
  ASSERT_TRUE(waitListed(2));
  auto& s = screen();
  const std::string mountPoint = (dir / "mnt-sdb1").string();

  present("sdb1");
  s.openInFinder();
  ASSERT_EQ(urls.urls().size(), 1u);
  EXPECT_NE(urls.urls()[0].find(mountPoint), std::string::npos) << urls.urls()[0];
  EXPECT_TRUE(hasEvent("Disk_Action", {{"action", "Open"}}));
  EXPECT_TRUE(alerts->shown().empty());

  {
    appkit::testing::UrlRecorder refusing(false);  // no file manager answers
    alerts->expect("The volume could not be opened: no file manager answered.");
    s.openInFinder();
    EXPECT_TRUE(alerts->pending().empty());
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_NE(alerts->shown()[0].informativeText.find(mountPoint), std::string::npos)
        << alerts->shown()[0].informativeText;
  }

  present("sdc1");
  s.openInFinder();
  const auto written = lines();
  EXPECT_TRUE(std::any_of(written.begin(), written.end(), [](const std::string& line) {
    return line.find("Finder Path not exist for disk:") != std::string::npos;
  }));
  EXPECT_EQ(alerts->shown().size(), 1u);
  EXPECT_EQ(eventCount("Disk_Action"), 2u);
}

// The repair result is shown by the repair information's own controller,
// beside the Repair button, and closes with the application's popover.
TEST_F(AppScreenTest, TheRepairInformationHasItsOwnControllerAndClosesWithThePopover) {
  QWViewController::hooks().showRepairInformation = nullptr;
  addVolume("sdb", "sdb1", "ntfs", "DATA", false);
  ASSERT_TRUE(waitListed(1));
  auto& s = presentScreen("sdb1");
  helper->enqueue(kFda, H::reply(true));
  helper->enqueue(kCheck, H::reply(OptionalString("volume is clean"), std::int32_t{0}));
  s.repairSelectedDisk();
  DiskFixInformationController* info = nullptr;
  ASSERT_TRUE(uitest::runUntil([&] {
    for (auto* window : QApplication::topLevelWidgets()) {
      if (!info) info = window->findChild<DiskFixInformationController*>();
    }
    return info && info->isVisible();
  }));
  const auto text = info->infoMsgTextField()->toPlainText().toStdString();
  EXPECT_NE(text.find("Repair finished"), std::string::npos) << text;
  EXPECT_NE(text.find("volume is clean"), std::string::npos) << text;
  // On the Repair button's minimum-Y edge: above it, as this system's edges
  // go (the maximum-Y edge is the one under an anchor).
  auto* repair = s.findChild<QPushButton*>("actionRepair");
  const QPoint buttonTop = repair->mapToGlobal(QPoint(0, 0));
  EXPECT_LE(info->window()->geometry().bottom(), buttonTop.y());
  delegate->closePopover();
  EXPECT_FALSE(info->isVisible());
}

// A failed NTFS mount: the hibernation alert when such volumes are not
// allowed (its first button allows them and tells the helper), the
// other-driver alert when another driver holds the volume.
TEST_F(MainScreenTest, FailedNtfsMountsEndInTheirAlerts) {
  struct Case {
    const char* name;
    std::string mountedType;  // the driver that holds the volume
    long answer;
    std::string alert;
    bool allows;  // the setting ends allowing hibernated volumes
  };
  const Case cases[] = {
      {"hibernated, allowed by the first button", "", appkit::kAlertFirstButtonReturn, kHibernated,
       true},
      {"hibernated, left as it was", "", appkit::kAlertSecondButtonReturn, kHibernated, false},
      {"another driver", "ntfs3", appkit::kAlertFirstButtonReturn,
       "Another NTFS driver (such as the kernel’s ntfs3) is handling this disk. Unmount it there "
       "and try again. OK opens a page that explains how.",
       false},
  };
  // The helper publishes the check as on, so that turning it off is sent
  // (a value the helper already has is not sent again).
  struct PublishedCheck {
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("main-screen-hibernate." + std::to_string(::getpid()));
    PublishedCheck() { da::setHibernateCheckFile(file); }
    ~PublishedCheck() {
      da::setHibernateCheckFile(std::nullopt);
      std::filesystem::remove(file);
    }
    void on() const { std::ofstream(file) << "1\n"; }
  } published;
  published.on();
  // The screen sets the hibernation check once when it is made.
  helper->enqueue(kSysctl, H::reply(OptionalString(), std::int32_t{0}));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [whole, bsd] = caseDisk(n++);
    auto facts = addVolume(whole, bsd, "ntfs", "DATA", false);
    if (!c.mountedType.empty()) {
      disks->change(bsd, [&](da::DiskFacts& f) { f.mountedType = c.mountedType; });
    }
    ASSERT_TRUE(waitListed(static_cast<std::size_t>(n)));
    ASSERT_TRUE(uitest::runUntil([&] {
      auto d = controller->findKnownDisk(std::make_shared<const da::DADisk>(nullptr, bsd));
      return d && d->volumeKind() == (c.mountedType.empty() ? "ntfs" : c.mountedType);
    }));
    auto defaults = platform::foundation::UserDefaults::standardUserDefaults();
    defaults->setBool(app::settings::kIgnoreHibernateFile.key, false);
    disks->script(Op::Mount, bsd, {da::kDAReturnNotPermitted, "refused"});
    helper->enqueue(kMountLog, H::reply(OptionalString("kernel log"), std::int32_t{0}));
    const auto offBefore = checksTurnedOff(*helper);
    published.on();
    helper->enqueue(kSysctl, H::reply(OptionalString(), std::int32_t{0}));
    alerts->expect(c.alert, c.answer);
    present(bsd);
    screen().mountOrUnmount();
    ASSERT_TRUE(uitest::runUntil([&] { return alerts->pending().empty(); }));
    EXPECT_TRUE(mountFailedWindows.empty());
    EXPECT_EQ(app::settings::QWDefaults::boolean(app::settings::kIgnoreHibernateFile), c.allows);
    // Allowed: the helper is told to stop checking (hibernated volumes are
    // then mounted read-only).
    if (c.allows) {
      EXPECT_TRUE(uitest::runUntil([&] { return checksTurnedOff(*helper) == offBefore + 1; }));
    } else {
      uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
      EXPECT_EQ(checksTurnedOff(*helper), offBefore);
    }
  }
}

// A failed mount of a volume that is not NTFS ends in an alert that offers
// "Send Feedback" only where feedback can be sent: as shipped (no mailbox,
// no feedback service) it has OK alone.
TEST_F(MainScreenTest, AFailureAlertOffersFeedbackOnlyWhereItCanGo) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> info;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {"as shipped", {}, {"OK"}},
      {"feedback service",
       {{"FEEDBACK_ENDPOINT_HOST", "feedback.example.org"}},
       {"OK", "Send Feedback"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useBundle(c.info);
    const auto [whole, bsd] = caseDisk(n++);
    addVolume(whole, bsd, "exfat", "DATA", false);
    ASSERT_TRUE(waitListed(static_cast<std::size_t>(n)));
    disks->script(Op::Mount, bsd, {da::kDAReturnBusy, "busy"});
    helper->enqueue(kMountLog, H::reply(OptionalString("log"), std::int32_t{0}));
    alerts->expect("“DATA” could not be mounted");
    present(bsd);
    screen().mountOrUnmount();
    ASSERT_TRUE(uitest::runUntil([&] { return alerts->pending().empty(); }));
    EXPECT_EQ(alerts->shown().back().buttons, c.buttons);
  }
}

// The mount-failed window's repair button posts the failed disk's name: the
// screen presents that disk and repairs it.
TEST_F(MainScreenTest, TheMountFailedWindowsRepairRequestRepairsThatDisk) {
  addVolume("sdb", "sdb1", "ntfs", "OTHER", false);
  addVolume("sdc", "sdc1", "ntfs", "BROKEN", false);
  ASSERT_TRUE(waitListed(2));
  auto& s = screen();
  present("sdb1");
  helper->enqueue(kFda, H::reply(true));
  helper->enqueue(kCheck, H::reply(OptionalString("fixed"), std::int32_t{0}));
  platform::foundation::NotificationCenter::defaultCenter().post(
      notification_names::kFixDiskWhenMountFailed, platform::plist::Value(std::string("sdc1")));
  EXPECT_EQ(s.presentedBsdName(), "sdc1");
  EXPECT_TRUE(hasEvent("Disk_Action", {{"action", "Repair"}}));
  ASSERT_TRUE(uitest::runUntil([&] { return !repairTexts.empty(); }));
  ASSERT_EQ(helper->calls(kCheck).size(), 1u);
  std::string arguments;
  const auto checks = helper->calls(kCheck);
  for (const auto& v : checks[0].arguments) {
    if (auto* text = std::get_if<std::string>(&v)) arguments += *text + " ";
  }
  EXPECT_NE(arguments.find("sdc1"), std::string::npos) << arguments;
  EXPECT_EQ(arguments.find("sdb1"), std::string::npos) << arguments;
  EXPECT_NE(repairTexts[0].find("fixed"), std::string::npos);
}

// The pane of the system disk offers nothing that changes it; a busy disk's
// pane shows both spinners and offers nothing until its operation ends.
TEST_F(MainScreenTest, TheSystemAndBusyDisksPaneOffersNothing) {
  addVolume("sdb", "sdb1", "ntfs", "DATA", true);
  ASSERT_TRUE(waitListed(1));
  auto& s = screen();
  present("sdb1");
  auto button = [&](const char* name) { return s.findChild<QPushButton*>(name); };
  auto shownChild = [&](const char* name) { return !s.findChild<QWidget*>(name)->isHidden(); };
  auto spinner = [&](const char* name) {
    return s.findChild<SpinningProgressIndicatorLayer*>(name);
  };

  // Busy: a repair waits for its unmount.
  disks->hold(true);
  helper->enqueue(kFda, H::reply(true));
  helper->enqueue(kCheck, H::reply(OptionalString("clean"), std::int32_t{0}));
  s.repairSelectedDisk();
  ASSERT_TRUE(uitest::runUntil([&] { return disks->pending() == 1; }));
  for (const char* name : {"actionOpen", "actionUnmount", "actionRepair", "actionErase"}) {
    EXPECT_FALSE(button(name)->isEnabled()) << name;
  }
  // Both spinners show; the running repair's spins.
  EXPECT_TRUE(shownChild("repairProgressIndicator"));
  EXPECT_TRUE(shownChild("eraseProgressIndicator"));
  EXPECT_TRUE(spinner("repairProgressIndicator")->isRunning());
  EXPECT_FALSE(spinner("eraseProgressIndicator")->isRunning());
  disks->hold(false);
  disks->release();
  ASSERT_TRUE(uitest::runUntil([&] { return s.busyDisks().empty(); }));
  EXPECT_TRUE(button("actionRepair")->isEnabled());
  EXPECT_FALSE(shownChild("repairProgressIndicator"));
  EXPECT_FALSE(shownChild("eraseProgressIndicator"));

  // The system disk: no mount button, no repair or erase group, nothing enabled.
  platform::plist::Dictionary d{{da::kDADiskDescriptionMediaBSDNameKey, std::string("sdb1")},
                                {da::kDADiskDescriptionVolumeKindKey, std::string("ntfs")},
                                {da::kDADiskDescriptionVolumeMountableKey, true}};
  auto system = app::disks::Disk::createWithSnapshots(
      std::make_shared<const da::DADisk>(nullptr, "sdb1"), true, std::move(d), std::nullopt);
  s.updateDetailView(system);
  EXPECT_FALSE(shownChild("actionUnmount") && shownChild("mountStackView"));
  EXPECT_FALSE(button("actionUnmount")->isEnabled());
  EXPECT_FALSE(shownChild("repairStackView"));
  EXPECT_FALSE(shownChild("eraseStackView"));
  EXPECT_FALSE(button("actionRepair")->isEnabled());
  EXPECT_FALSE(button("actionErase")->isEnabled());
}

}  // namespace
}  // namespace mainscreen_test
