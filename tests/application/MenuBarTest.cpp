// The status menu: its check marks, toggles, links and the uninstall.
#include "app/ui/menu/QWMenuBarController.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QMenu>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/admin/STPrivilegedTask.hpp"
#include "app/disks/DiskController.hpp"
#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/settings/Settings.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "app/ui/feedback/FeedbackViewController.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/diskarb/HibernateCheck.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/security/Authorization.hpp"
#include "tests/application/AppTestEnvironment.hpp"
#include "tests/security/StandInPkexec.hpp"

namespace {

using apptest::AppTest;
using apptest::Event;
namespace fs = std::filesystem;

class MenuBarTest : public AppTest {
 protected:
  std::string text(const char* key) const {
    return platform::foundation::Bundle::mainBundle()->localizedString(key);
  }
  QWMenuBarController menuBar;
};

TEST_F(MenuBarTest, TheMenuOpensWithBothMarksOnAndHidesWhatLinuxHasNot) {
  emit menuBar.menu()->aboutToShow();
  EXPECT_TRUE(menuBar.item("launchMenuItem")->isChecked());
  EXPECT_TRUE(menuBar.item("ignoreHibernateFile")->isChecked());
  for (const char* hidden :
       {"checkUpdateMenu", "checkUpdateSeperator", "checkPluginItem", "showDiskShortcut"}) {
    EXPECT_FALSE(menuBar.item(hidden)->isVisible()) << hidden;
  }
  EXPECT_EQ(menuBar.item("aboutMenu")->text().toStdString(), "About Quellon");
  // Links to a site nobody configured cannot be chosen.
  EXPECT_FALSE(menuBar.item("tutorialMenu")->isEnabled());
}

TEST_F(MenuBarTest, LaunchAtLoginTurnsOffStoresTellsAndRemovesTheEntry) {
  AppDelegate delegate(AppDelegate::Options{});
  delegate.setLaunchAtLogin(true);
  ASSERT_TRUE(fs::exists(autostartEntry()));

  menuBar.item("launchMenuItem")->trigger();
  EXPECT_FALSE(menuBar.item("launchMenuItem")->isChecked());
  EXPECT_FALSE(app::settings::QWSettings::boolean(app::settings::kLaunchAtSystemLogin));
  EXPECT_FALSE(fs::exists(autostartEntry()));
  EXPECT_EQ(trackedEvents(),
            (std::vector<Event>{
                {"Settings_Action", {{"action", "LaunchAtSystemLogin"}, {"state", "off"}}}}));
  EXPECT_TRUE(hasLine("succeed to remove login item"));

  menuBar.item("launchMenuItem")->trigger();
  EXPECT_TRUE(app::settings::QWSettings::boolean(app::settings::kLaunchAtSystemLogin));
  EXPECT_TRUE(fs::exists(autostartEntry()));
}

TEST_F(MenuBarTest, IgnoringTheHibernationFileTurnsTheDriversCheckOnWhenUnticked) {
  std::vector<bool> sent;
  menuBar.setHibernateCheckSetter([&](bool on) { sent.push_back(on); });
  menuBar.item("ignoreHibernateFile")->trigger();
  menuBar.item("ignoreHibernateFile")->trigger();
  EXPECT_EQ(sent, (std::vector<bool>{true, false}));
  EXPECT_TRUE(app::settings::QWSettings::boolean(app::settings::kIgnoreHibernateFile));
  EXPECT_EQ(trackedEvents().front(),
            (Event{"Settings_Action", {{"action", "IgnoreHibernateFile"}, {"state", "off"}}}));
}

// The helper refuses the change (polkit said no, or the prompt was
// dismissed): the user hears it was not authorised, and the next change
// asks again.
TEST_F(MenuBarTest, ARefusedHibernationChangeSaysItWasNotAuthorised) {
  constexpr const char* kSysctl = "sysctlConfigureKextHibernateCheckWithValue:reply:";
  auto helper = app::helperclient::ScriptedHelperTool::create();
  const auto& controller = app::disks::DiskController::shared();
  controller->setHelperConnectionFactory(helper->factory());
  uitest::TempDir published;  // nothing published: the check is off
  platform::diskarb::setHibernateCheckFile(published / "hibernate_check");
  struct Restore {
    std::shared_ptr<app::disks::DiskController> controller;
    ~Restore() {
      controller->setHelperConnectionFactory(app::helperclient::xpcHelperConnectionFactory());
      controller->setHelperToolConnection(nullptr);
      platform::diskarb::setHibernateCheckFile(std::nullopt);
    }
  } restore{controller};

  helper->enqueue(kSysctl, platform::Error("org.freedesktop.DBus.Error.AccessDenied: Not "
                                           "authorised",
                                           4099));
  alerts->expect(text("Alert.Helper.NotAuthorized.Title"));
  menuBar.item("ignoreHibernateFile")->trigger();  // unticked: the check goes on
  ASSERT_TRUE(uitest::runUntil([&] { return !alerts->shown().empty(); }));
  EXPECT_EQ(alerts->shown().back().informativeText, text("Alert.Helper.NotAuthorized.Msg"));
  ASSERT_EQ(helper->calls(kSysctl).size(), 1u);
  EXPECT_EQ(std::get<platform::xpc::BOOL>(helper->calls(kSysctl).back().arguments.at(0)), 1);

  // Ticking it again matches what is published (off) and sends nothing;
  // unticking it once more asks again, and a failure that is no refusal
  // shows nothing.
  menuBar.item("ignoreHibernateFile")->trigger();
  helper->drain();
  EXPECT_EQ(helper->calls(kSysctl).size(), 1u);
  menuBar.item("ignoreHibernateFile")->trigger();
  ASSERT_TRUE(uitest::runUntil([&] { return helper->calls(kSysctl).size() == 2; }));
  helper->drain();
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(alerts->shown().size(), 1u);
}

TEST_F(MenuBarTest, LinksOpenOnlyWhenConfigured) {
  useBundle({{"WEB_SITE_HOST", "www.example.org"}});
  quellon::testsupport::EnvironmentGuard locale;
  locale.set("LC_ALL", "en_GB.UTF-8");
  menuBar.item("contactUsMenu")->trigger();
  menuBar.item("moreToolsMenu")->trigger();
  menuBar.item("tutorialMenu")->trigger();  // no article configured
  EXPECT_EQ(urls.urls(), (std::vector<std::string>{"https://www.example.org/support",
                                                   "https://www.example.org"}));
}

// Feedback goes by mail (a support mailbox) or through the form (a feedback
// service). The menu offers only what is configured: as shipped, neither,
// and the item is disabled like the links; the question offers a button
// for each configured path and opens what was chosen.
TEST_F(MenuBarTest, FeedbackOffersOnlyTheConfiguredPaths) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> info;
    std::vector<const char*> buttons;  // the question's, none: not asked
  };
  const Case cases[] = {
      {"as shipped", {}, {}},
      {"mailbox", {{"SUPPORT_MAILBOX", "support@example.org"}}, {"Alert.Feedback.Email"}},
      {"service", {{"FEEDBACK_ENDPOINT_HOST", "feedback.example.org"}}, {"Alert.Feedback.Send"}},
      {"both",
       {{"SUPPORT_MAILBOX", "support@example.org"},
        {"FEEDBACK_ENDPOINT_HOST", "feedback.example.org"}},
       {"Alert.Feedback.Email", "Alert.Feedback.Send"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useBundle(c.info);
    emit menuBar.menu()->aboutToShow();
    EXPECT_EQ(menuBar.item("feedbackMenu")->isEnabled(), !c.buttons.empty());
    const auto before = alerts->shown().size();
    if (c.buttons.empty()) {
      // Reached all the same, it asks nothing.
      QWUtils::showFeedbackAlert();
      EXPECT_EQ(alerts->shown().size(), before);
      continue;
    }
    std::vector<std::string> expected;
    for (const char* key : c.buttons) expected.push_back(text(key));
    expected.push_back(text("Alert.Feedback.Cancel"));
    alerts->expect(text("Alert.Feedback.Msg"),
                   appkit::kAlertFirstButtonReturn + static_cast<long>(expected.size()) - 1);
    menuBar.item("feedbackMenu")->trigger();
    ASSERT_EQ(alerts->shown().size(), before + 1);
    EXPECT_EQ(alerts->shown().back().buttons, expected);
    EXPECT_EQ(alerts->shown().back().cancelButton, std::optional(expected.size() - 1));
  }
  // With only the service, its button (the first) opens the form.
  useBundle({{"FEEDBACK_ENDPOINT_HOST", "feedback.example.org"}});
  alerts->expect(text("Alert.Feedback.Msg"), appkit::kAlertFirstButtonReturn);
  menuBar.item("feedbackMenu")->trigger();
  EXPECT_TRUE(FeedbackViewController::shared().isVisible());
  FeedbackViewController::shared().close();
}

TEST_F(MenuBarTest, OnlyAScriptThatRanAndSucceededReportsSuccess) {
  struct Case {
    const char* name;
    long confirm;                            // the answer to the warning
    bool trusted;                            // the script may run as root
    std::optional<std::pair<int, int>> run;  // launch status, exit status
    std::optional<const char*> resultKey;    // the alert after the run
    bool terminated;
  };
  const Case cases[] = {
      {"cancelled", appkit::kAlertSecondButtonReturn, true, std::nullopt, std::nullopt, false},
      {"not root-owned", appkit::kAlertFirstButtonReturn, false, std::nullopt,
       "Settings.Uninstall.Refused", false},
      // Only the user's own "cancel" at the password prompt ends quietly.
      {"prompt dismissed", appkit::kAlertFirstButtonReturn, true,
       std::pair{platform::security::errAuthorizationCanceled, -1}, std::nullopt, false},
      {"refused, or no agent to ask", appkit::kAlertFirstButtonReturn, true,
       std::pair{platform::security::errAuthorizationDenied, -1},
       "Settings.Uninstall.NotAuthorized", false},
      {"no pkexec", appkit::kAlertFirstButtonReturn, true,
       std::pair{app::admin::STPrivilegedTask::errAuthorizationFnNoLongerExists, -1},
       "Settings.Uninstall.NoPkexec", false},
      {"script not started", appkit::kAlertFirstButtonReturn, true,
       std::pair{platform::security::errAuthorizationToolExecuteFailure, -1},
       "Settings.Uninstall.NotStarted", false},
      {"script fails", appkit::kAlertFirstButtonReturn, true, std::pair{0, 3},
       "Settings.Uninstall.Failed", false},
      {"script succeeds", appkit::kAlertFirstButtonReturn, true, std::pair{0, 0},
       "Settings.Uninstall.Succeed", true},
  };
  const auto bundle = platform::foundation::Bundle::mainBundle();
  uitest::writeFile(bundle->resourcePath() / "UninstallAll.sh", "#!/bin/sh\nexit 0\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> ran;
    std::optional<int> terminated;
    menuBar.setUninstaller({
        [&](const fs::path& script, std::function<void(int, int)> done) {
          ran.push_back(script);
          done(c.run->first, c.run->second);
        },
        [&](const fs::path&) { return c.trusted; },
        [&](int status) { terminated = status; },
    });
    alerts->expect(text("Settings.Uninstall.Warning"), c.confirm);
    if (c.resultKey) {
      std::string message = text(*c.resultKey);
      if (std::string(*c.resultKey) == "Settings.Uninstall.Failed") {
        message.replace(message.find("%d"), 2, "3");
      }
      alerts->expect(message);
    }
    menuBar.item("proUnintallDriver")->trigger();
    EXPECT_EQ(ran.size(), c.run ? 1u : 0u);
    if (c.run) {
      EXPECT_EQ(ran[0], bundle->resourcePath() / "UninstallAll.sh");
    }
    EXPECT_EQ(terminated.has_value(), c.terminated);
    if (terminated) {
      EXPECT_EQ(*terminated, 0);
    }
    EXPECT_TRUE(alerts->pending().empty());
  }
}

// The user's autostart entry is the application's to remove, as the user,
// where the session's XDG_CONFIG_HOME puts it (the fixture points it at a
// folder of its own), and only once the script as root has succeeded. An
// entry that is a symbolic link goes, and what it points at stays.
TEST_F(MenuBarTest, OnlyASucceededUninstallRemovesTheLoginItemEntryAsTheUser) {
  struct Case {
    const char* name;
    std::pair<int, int> run;  // launch status, exit status
    bool removed;
  };
  const Case cases[] = {
      {"dismissed", {platform::security::errAuthorizationCanceled, -1}, false},
      {"script fails", {0, 1}, false},
      {"script succeeds", {0, 0}, true},
  };
  const auto bundle = platform::foundation::Bundle::mainBundle();
  uitest::writeFile(bundle->resourcePath() / "UninstallAll.sh", "#!/bin/sh\nexit 0\n");
  const fs::path elsewhere = dir / "elsewhere.desktop";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uitest::writeFile(elsewhere, "[Desktop Entry]\n");
    fs::create_directories(autostartEntry().parent_path());
    fs::remove(autostartEntry());
    fs::create_symlink(elsewhere, autostartEntry());
    menuBar.setUninstaller({
        [&](const fs::path&, std::function<void(int, int)> done) {
          done(c.run.first, c.run.second);
        },
        [](const fs::path&) { return true; },
        [](int) {},
    });
    alerts->expect(text("Settings.Uninstall.Warning"), appkit::kAlertFirstButtonReturn);
    if (c.run.first == 0) {
      std::string message =
          text(c.run.second == 0 ? "Settings.Uninstall.Succeed" : "Settings.Uninstall.Failed");
      if (c.run.second != 0) message.replace(message.find("%d"), 2, "1");
      alerts->expect(message);
    }
    menuBar.item("proUnintallDriver")->trigger();
    EXPECT_EQ(fs::is_symlink(autostartEntry()), !c.removed);
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_TRUE(alerts->pending().empty());
  }
}

// The script succeeded but the user's autostart entry could not be removed
// (here it is a folder with something in it): the alert names what stayed
// instead of saying the login item went.
TEST_F(MenuBarTest, AnUninstallThatCouldNotRemoveTheLoginItemSaysWhatStayed) {
  const auto bundle = platform::foundation::Bundle::mainBundle();
  uitest::writeFile(bundle->resourcePath() / "UninstallAll.sh", "#!/bin/sh\nexit 0\n");
  uitest::writeFile(autostartEntry() / "held", "");
  std::optional<int> terminated;
  menuBar.setUninstaller({
      [](const fs::path&, std::function<void(int, int)> done) { done(0, 0); },
      [](const fs::path&) { return true; },
      [&](int status) { terminated = status; },
  });
  std::string kept = text("Settings.Uninstall.Succeed.LoginItemKept");
  ASSERT_NE(kept.find("%@"), std::string::npos) << kept;
  kept.replace(kept.find("%@"), 2, autostartEntry().string());
  alerts->expect(text("Settings.Uninstall.Warning"), appkit::kAlertFirstButtonReturn);
  alerts->expect(kept);
  menuBar.item("proUnintallDriver")->trigger();
  EXPECT_TRUE(alerts->pending().empty());
  ASSERT_EQ(alerts->shown().size(), 2u);
  EXPECT_EQ(alerts->shown().back().messageText.find("your login item were removed"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(autostartEntry() / "held"));
  EXPECT_EQ(terminated, 0);
}

// The uninstall answers later, on the main queue, and its alert runs the
// event loop, in which the controller may go (the application quitting
// under it): once the alert is closed, nothing more is asked of it.
TEST_F(MenuBarTest, AControllerGoneWhileTheUninstallSucceededAlertIsOpenIsLeftAlone) {
  class ClosingAlert : public appkit::AlertPresenter {
   public:
    std::function<void()> during;
    std::vector<std::string> shown;
    long runModal(const appkit::Alert& alert) override {
      shown.push_back(alert.messageText);
      during();
      return appkit::kAlertFirstButtonReturn;
    }
  };
  const auto bundle = platform::foundation::Bundle::mainBundle();
  uitest::writeFile(bundle->resourcePath() / "UninstallAll.sh", "#!/bin/sh\nexit 0\n");
  auto controller = std::make_unique<QWMenuBarController>();
  std::function<void(int, int)> answer;
  bool terminated = false;
  controller->setUninstaller({
      [&](const fs::path&, std::function<void(int, int)> done) { answer = std::move(done); },
      [](const fs::path&) { return true; },
      [&](int) { terminated = true; },
  });
  alerts->expect(text("Settings.Uninstall.Warning"), appkit::kAlertFirstButtonReturn);
  controller->item("proUnintallDriver")->trigger();
  ASSERT_TRUE(answer);

  auto closing = std::make_shared<ClosingAlert>();
  closing->during = [&] { controller.reset(); };
  appkit::setAlertPresenter(closing);
  answer(0, 0);
  appkit::setAlertPresenter(alerts);
  EXPECT_EQ(closing->shown, std::vector<std::string>{text("Settings.Uninstall.Succeed")});
  EXPECT_FALSE(controller);
  EXPECT_FALSE(terminated);
}

// The real uninstall hands pkexec the script itself (no shell in between,
// so polkit finds the uninstall's own action by the script's path) and
// tells a dismissed or refused prompt from the script's own exit status.
TEST_F(MenuBarTest, TheRealUninstallGivesPkexecTheScriptAndReadsItsAnswer) {
  quellon::testing::StandInPkexec pkexec;
  pkexec.install();
  const fs::path script = dir / "UninstallAll.sh";
  uitest::writeFile(script, "#!/bin/sh\nexit \"$(cat \"$0.status\")\"\n");
  fs::permissions(script, fs::perms::owner_all);
  using Mode = quellon::testing::StandInPkexec::Mode;
  struct Case {
    Mode mode;
    const char* scriptStatus;
    std::pair<int, int> expected;
    bool pkexecThere = true;
  };
  const Case cases[] = {
      {Mode::Run, "0", {0, 0}},
      {Mode::Run, "1", {0, 1}},
      {Mode::Dismiss, "0", {platform::security::errAuthorizationCanceled, -1}},
      {Mode::Refuse, "0", {platform::security::errAuthorizationDenied, -1}},
      {Mode::Run, "0", {app::admin::STPrivilegedTask::errAuthorizationFnNoLongerExists, -1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scriptStatus);
    pkexec.setMode(c.mode);
    if (c.pkexecThere) {
      pkexec.install();
    } else {
      pkexec.uninstall();
    }
    uitest::writeFile(dir / "UninstallAll.sh.status", c.scriptStatus);
    std::optional<std::pair<int, int>> answer;
    QWMenuBarController::runUninstallScriptAsRoot(script, [&](int launch, int exit) {
      answer = std::pair{launch, exit};
    });
    ASSERT_TRUE(uitest::runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.expected);
    if (c.pkexecThere) {
      EXPECT_EQ(pkexec.lastArguments(), std::vector<std::string>{script.string()});
    }
  }
}

TEST(UninstallScriptPath, OnlyRootOwnedFilesInRootOwnedFoldersRun) {
  uitest::TempDir dir;
  uitest::writeFile(dir / "script.sh", "#!/bin/sh\n");
  fs::create_symlink("/usr/bin/env", dir / "link");
  struct Case {
    fs::path path;
    bool trusted;
  };
  const Case cases[] = {
      {"/usr/bin/env", true},
      {"usr/bin/env", false},      // relative
      {dir / "script.sh", false},  // below the world-writable temporary folder
      {dir / "link", false},       // a symbolic link
      {"/usr/bin/does-not-exist", false},
      {"/usr/bin", false},  // a folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QWMenuBarController::isRootOwnedPath(c.path), c.trusted) << c.path;
  }
}

}  // namespace
