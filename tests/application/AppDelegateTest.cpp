// The application delegate: the launch sequence's effects, the status
// button's clicks, the processor check.
#include "app/ui/app/AppDelegate.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/settings/Settings.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "app/ui/utils/SettingsFileNotice.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/application/AppTestEnvironment.hpp"

namespace {

using apptest::AppTest;
namespace fs = std::filesystem;
namespace fd = platform::foundation;
using app::helperclient::ScriptedHelperTool;
using H = ScriptedHelperTool;
using shared::KernelInstallState;

// The scripted helper is keyed on this selector; each enqueue under it supplies one reply, and
// calls(kLoad) lists the requests it received.
constexpr const char* kLoad = "loadInstalledKernelExtensionAtPath:reply:";

// Builds a replacement for uname that fills only the machine field: it zeroes the field, copies
// the first `length` bytes of `machine` (capped at the field's size) and returns `result`.
std::function<int(struct utsname*)> unameGiving(const char* machine, std::size_t length,
                                                int result = 0) {
  return [=](struct utsname* name) {
    // Zeroing first means that a name shorter than the field ends in NUL bytes; a name as long as
    // the field gets no terminator.
    std::memset(name->machine, 0, sizeof(name->machine));
    std::memcpy(name->machine, machine, std::min(length, sizeof(name->machine)));
    return result;
  };
}

// The cases fix isArm64's rule. "arm64" and "aarch64" count. Control bytes around the name are
// ignored: the 8 bytes 0x01, tab, "arm64", newline still give true. A longer name such as "arm64e"
// does not count. A uname that returns -1 gives false even when the field names arm64.
TEST(AppDelegateArm64, OnlyAMachineFieldNaming64BitArmCounts) {
  struct Case {
    const char* name;
    std::function<int(struct utsname*)> uname;
    bool arm64;
  };
  const Case cases[] = {
      {"arm64", unameGiving("arm64", 5), true},
      {"aarch64 (what Linux says)", unameGiving("aarch64", 7), true},
      {"armv7l", unameGiving("armv7l", 6), false},
      {"x86_64", unameGiving("x86_64", 6), false},
      {"control bytes around it", unameGiving("\x01\tarm64\n", 8), true},
      {"a longer name", unameGiving("arm64e", 6), false},
      {"uname fails", unameGiving("arm64", 5, -1), false},
  };
  // Each case's name is streamed into the failure message, so a failing row identifies itself.
  for (const auto& c : cases) {
    EXPECT_EQ(AppDelegate::isArm64(c.uname), c.arm64) << c.name;
  }
}

// Each test gets a bundle carrying KEXT_INSTALL_PATH and FIRST_LAUNCH_ENDPOINT_HOST, a fresh
// scripted helper, and `handled` to record install states.
class AppDelegateTest : public AppTest {
 protected:
  AppDelegateTest() {
    useBundle(
        {{"KEXT_INSTALL_PATH", "fuse"}, {"FIRST_LAUNCH_ENDPOINT_HOST", "launch.example.org"}});
  }

  // Starts from quietDelegateOptions with this test's helper, then replaces the no-op handler with
  // one that appends the state and whether it ran on the application's thread; tests build
  // delegates only through here so `handled` sees every launch.
  std::unique_ptr<AppDelegate> makeDelegate() {
    auto options = apptest::quietDelegateOptions(helper->factory());
    options.installStateHandler = [this](AppDelegate&, KernelInstallState state) {
      handled.push_back({state, QThread::currentThread() == qApp->thread()});
    };
    return std::make_unique<AppDelegate>(std::move(options));
  }

  std::shared_ptr<ScriptedHelperTool> helper = ScriptedHelperTool::create();
  std::vector<std::pair<KernelInstallState, bool>> handled;  // state, on the main thread
};

// A first launch, with one load reply queued for the helper and one HTTP 200 reply queued for the
// first-install event. The test checks the stored status-item position, a 36-character UUID,
// APP_Launch as the first tracked event, the autostart entry and the console lines.
TEST_F(AppDelegateTest, TheLaunchSequenceLeavesItsEffects) {
  helper->enqueue(kLoad, H::reply(std::uint64_t{2}, std::int32_t{0}));
  transport->enqueue(platform::http::Response{200, {}, R"({"code": 0})"});
  auto delegate = makeDelegate();
  delegate->applicationDidFinishLaunching();

  auto defaults = fd::UserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults->integerForKey("NSStatusItem Preferred Position Item-0"), 300);
  const auto uuid = defaults->stringForKey("UUID");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->size(), 36u);
  ASSERT_FALSE(trackedEvents().empty());
  EXPECT_EQ(trackedEvents().front().name, "APP_Launch");
  EXPECT_TRUE(fs::exists(autostartEntry()));
  EXPECT_TRUE(hasLine("succeed to add login item"));
  EXPECT_TRUE(hasLine("\"communicating with helper\""));
  // The install state arrives asynchronously, so the event loop runs until the handler fires;
  // exactly one call is expected, reporting loaded on the main thread.
  ASSERT_TRUE(uitest::runUntil([&] { return !handled.empty(); }));
  EXPECT_EQ(handled,
            (std::vector<std::pair<KernelInstallState, bool>>{{KernelInstallState::loaded, true}}));
  ASSERT_EQ(helper->calls(kLoad).size(), 1u);
  // The first-install event's success line is also written later, hence a second wait.
  ASSERT_TRUE(uitest::runUntil([&] { return hasLine("\"sendFirstInstallGAEvent Succeed\""); }));
  // Under Host::Window the status item draws in its fallback window.
  ASSERT_TRUE(delegate->statusItem());
  EXPECT_TRUE(delegate->statusItem()->usesFallbackWindow());

  // A second launch keeps the identifier, sends no first-install event and,
  // with launch at login off, removes the autostart entry.
  delegate.reset();
  // With launch at login turned off, the second launch removes the entry the first one added.
  defaults->setBool("LaunchAtSystemLogin", false);
  // A new reply is queued because the first launch's load request consumed the earlier one.
  helper->enqueue(kLoad, H::reply(std::uint64_t{2}, std::int32_t{0}));
  delegate = makeDelegate();
  delegate->applicationDidFinishLaunching();
  EXPECT_EQ(defaults->stringForKey("UUID"), uuid);
  // The transport still records one request, so the second launch sent no first-install event.
  EXPECT_EQ(transport->requests().size(), 1u);
  EXPECT_FALSE(fs::exists(autostartEntry()));
  EXPECT_TRUE(hasLine("succeed to remove login item"));
  // A second handler call shows that the second launch also got as far as the helper.
  ASSERT_TRUE(uitest::runUntil([&] { return handled.size() == 2; }));
}

// A damaged settings file is reset (kept aside, defaults used) and the user
// is told so once, with the name of the kept copy.
TEST_F(AppDelegateTest, ADamagedSettingsFileIsToldOnceAfterTheLaunch) {
  // The path is read before the shared instance is dropped, so the file written below is the one
  // the defaults use.
  const fs::path file = fd::UserDefaults::standardUserDefaults()->filePath();
  // Clearing the shared instance means the launch meets the truncated file on disk rather than a
  // copy already in memory.
  fd::UserDefaults::setStandardUserDefaults(nullptr);
  fs::create_directories(file.parent_path());
  // The plist stops after a key with no value and no closing tags, so it cannot be parsed.
  std::ofstream(file) << "<plist version=\"1.0\"><dict><key>LaunchAtSystemLogin</key>";
  // A refused helper makes the install state fail quickly, so no load replies need to be queued.
  helper->setRefusesConnections(true);
  alerts->expect("Your settings were reset");
  auto delegate = makeDelegate();
  delegate->applicationDidFinishLaunching();
  // The alert comes after the launch returns, so the loop runs until the expected alert has been
  // consumed.
  ASSERT_TRUE(uitest::runUntil([&] { return alerts->pending().empty(); }));
  const auto kept = fd::UserDefaults::standardUserDefaults()->corruptBackupPath();
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(alerts->shown().size(), 1u);
  // The informative text must name both the kept copy and the original file.
  EXPECT_NE(alerts->shown()[0].informativeText.find(kept->string()), std::string::npos)
      << alerts->shown()[0].informativeText;
  EXPECT_NE(alerts->shown()[0].informativeText.find(file.string()), std::string::npos);

  // Told once: a second launch in the same run says nothing (an alert here
  // would be one nobody expected).
  ASSERT_TRUE(uitest::runUntil([&] { return !handled.empty(); }));
  // Waiting for the first handler call (above) makes sure the first launch has finished before its
  // delegate is destroyed.
  delegate.reset();
  delegate = makeDelegate();
  delegate->applicationDidFinishLaunching();
  // The second launch is awaited through its handler call; an alert count still at 1 shows the
  // notice is not repeated.
  ASSERT_TRUE(uitest::runUntil([&] { return handled.size() == 2; }));
  EXPECT_EQ(alerts->shown().size(), 1u);
}

// Calls settingsFileProblemAlert directly, with no delegate. The title follows the Kind, the text
// names the file path, and it adds either the kept copy or the reason with "not saved".
TEST_F(AppDelegateTest, EachSettingsFileProblemIsToldWithWhatTheUserNeeds) {
  using app::settings::SettingsFileProblem;
  struct Case {
    const char* name;
    SettingsFileProblem problem;
    const char* title;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {"reset, the damaged file kept",
       {SettingsFileProblem::Kind::Reset, "/home/a/defaults.plist",
        "/home/a/defaults.plist.corrupt-20240101T000000Z", "malformed XML property list", true},
       "Your settings were reset",
       {"/home/a/defaults.plist", "/home/a/defaults.plist.corrupt-20240101T000000Z"}},
      {"damaged, could not be set aside",
       {SettingsFileProblem::Kind::Reset, "/home/a/defaults.plist", std::nullopt,
        "malformed XML property list", false},
       "Your settings were reset",
       {"/home/a/defaults.plist", "malformed XML property list", "not saved"}},
      {"unreadable",
       {SettingsFileProblem::Kind::Unreadable, "/home/a/defaults.plist", std::nullopt,
        "Permission denied", false},
       "Your settings could not be read",
       {"/home/a/defaults.plist", "Permission denied", "not saved"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto alert = ui::settingsFileProblemAlert(c.problem);
    EXPECT_EQ(alert.messageText, c.title);
    for (const auto& text : c.mentions) {
      EXPECT_NE(alert.informativeText.find(text), std::string::npos)
          << text << " in: " << alert.informativeText;
    }
    // The text contains "corrupt-" exactly when keptCopy is set; the second case has a reason but
    // no copy, so no backup name may appear.
    EXPECT_EQ(alert.informativeText.find("corrupt-") != std::string::npos,
              c.problem.keptCopy.has_value());
  }
}

// Even with connections refused, the handler reports, with failed, and on the main thread.
TEST_F(AppDelegateTest, AnUnreachableHelperIsReportedAsFailedOnTheMainThread) {
  helper->setRefusesConnections(true);
  auto delegate = makeDelegate();
  delegate->applicationDidFinishLaunching();
  ASSERT_TRUE(uitest::runUntil([&] { return !handled.empty(); }));
  EXPECT_EQ(handled.front(), std::make_pair(KernelInstallState::failed, true));
}

TEST_F(AppDelegateTest, TheStatusButtonsClicks) {
  helper->enqueue(kLoad, H::reply(std::uint64_t{2}, std::int32_t{0}));
  auto delegate = makeDelegate();
  delegate->applicationDidFinishLaunching();
  using E = appkit::StatusMouseEvent;
  // True when the popover holds the main screen rather than some other widget.
  auto isMain = [&] {
    return qobject_cast<QWViewController*>(delegate->popover().contentWidget()) != nullptr;
  };

  // With no event, togglePopover neither opens nor builds anything.
  delegate->togglePopover(std::nullopt);  // no event: nothing
  EXPECT_FALSE(delegate->popover().isShown());

  // The main screen is built asynchronously, so the popover is not yet shown when the call
  // returns; the loop then waits for it.
  delegate->togglePopover(E::LeftMouseUp);  // empty popover: the main screen, later
  EXPECT_FALSE(delegate->popover().isShown());
  ASSERT_TRUE(uitest::runUntil([&] { return delegate->popover().isShown(); }));
  EXPECT_TRUE(isMain());
  // Kept so the test can show that reopening reuses this same widget instead of building a new
  // one.
  QWidget* first = delegate->popover().contentWidget();

  delegate->togglePopover(E::LeftMouseUp);  // open: closes, whatever it holds
  EXPECT_FALSE(delegate->popover().isShown());
  delegate->togglePopover(E::LeftMouseUp);  // closed with the main screen: the same one
  EXPECT_TRUE(delegate->popover().isShown());
  EXPECT_EQ(delegate->popover().contentWidget(), first);

  // A right click closes the popover and shows the status menu on its own, not attached to the
  // item; the menu is then hidden so it does not outlast the test.
  delegate->togglePopover(E::RightMouseUp);  // right: closes and drops the menu down
  EXPECT_FALSE(delegate->popover().isShown());
  EXPECT_EQ(delegate->statusItem()->menu(), nullptr);
  delegate->statusMenu()->hide();

  // A guidance screen left in the closed popover gives way to a new main screen.
  delegate->presentInNewPopover([] { return std::make_unique<QWidget>(); });
  delegate->closePopover();
  // The left click finds a non-main screen in the closed popover and replaces it with the main
  // one, which again appears only later.
  delegate->togglePopover(E::LeftMouseUp);
  ASSERT_TRUE(uitest::runUntil([&] { return delegate->popover().isShown() && isMain(); }));
}

}  // namespace

namespace {

// A screen's own button may replace the popover (the guidance screens' "next"
// does): the screen, its button and the old popover's window live on until
// the click has returned, hidden, and go afterwards.
TEST_F(AppDelegateTest, AReplacedPopoverGoesOnlyOnceTheEventThatReplacedItHasReturned) {
  auto delegate = makeDelegate();
  delegate->applicationDidFinishLaunching();
  // A QPointer goes null when its object is deleted; that is how the checks below detect deletion.
  QPointer<QPushButton> next;
  delegate->presentInNewPopover([&next] {
    auto screen = std::make_unique<QWidget>();
    next = new QPushButton(QStringLiteral("Next"), screen.get());
    next->resize(120, 32);
    return screen;
  });
  ASSERT_TRUE(next);
  // The old screen and window are tracked weakly: both must survive the click and be deleted after
  // it.
  QPointer<QWidget> oldScreen = delegate->popover().contentWidget();
  QPointer<QWidget> oldWindow = delegate->popover().window();
  ASSERT_TRUE(oldScreen && oldWindow);

  struct Seen {
    bool screen = false, window = false, windowHidden = false;
  } duringClick;
  // The handler replaces the popover from inside the old screen's own click, then records which
  // old objects still exist at that moment.
  QObject::connect(next, &QPushButton::clicked, [&] {
    delegate->presentInNewPopover([] { return std::make_unique<QLabel>(QStringLiteral("new")); });
    // The weak pointer read once (GCC's -O1 reads a second read as a null
    // dereference).
    const QWidget* window = oldWindow.data();
    duringClick = {!oldScreen.isNull(), window != nullptr, window != nullptr && window->isHidden()};
  });
  // mouseClick delivers the press and release synchronously, so duringClick is filled by the time
  // it returns.
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_TRUE(duringClick.screen) << "the screen was deleted under its own click";
  EXPECT_TRUE(duringClick.window) << "the popover's window was deleted under the click";
  EXPECT_TRUE(duringClick.windowHidden);
  // The new popover holds the label from the replacement factory and is shown.
  EXPECT_TRUE(qobject_cast<QLabel*>(delegate->popover().contentWidget()));
  EXPECT_TRUE(delegate->popover().isShown());
  // The old objects are deleted only after the click, so the event loop runs until both weak
  // pointers have gone null.
  EXPECT_TRUE(uitest::execUntil([&] { return oldScreen.isNull() && oldWindow.isNull(); }))
      << "the replaced popover was never released";
}

}  // namespace
