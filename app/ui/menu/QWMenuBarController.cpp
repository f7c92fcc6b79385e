/*
 * Builds the application's settings menu and handles its items. The menu holds the launch-at-login
 * and ignore-hibernate toggles, links, feedback, uninstall and quit. Items are QActions found
 * again by object name, and their checked and enabled states are refreshed from settings and
 * configuration each time the menu is about to show. The uninstall runs a bundled script as root
 * only after confirmation and a check that the script and every folder above it are root-owned.
 * Its outcome, reported on the main queue, decides the alert and whether the process ends. The
 * hibernate toggle is stored and then passed to the disk helper.
 */
#include "app/ui/menu/QWMenuBarController.hpp"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include "app/admin/STPrivilegedTask.hpp"
#include "app/console/Console.hpp"
#include "app/disks/DiskController.hpp"
#include "app/helperclient/DiskOperationEvents.hpp"
#include "app/settings/Settings.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "app/ui/shell/ApplicationShell.hpp"
#include "app/ui/utils/NotAuthorizedNotice.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/appkit/Workspace.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/LocalizedFormat.hpp"
#include "platform/foundation/LoginItems.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "shared/NotificationNames.hpp"

namespace fd = platform::foundation;

namespace {

std::string localized(std::string_view key) {
  auto bundle = fd::Bundle::mainBundle();
  // With no main bundle, the key itself is returned as the text.
  return bundle ? bundle->localizedString(key) : std::string(key);
}

QString qLocalized(std::string_view key) { return QString::fromStdString(localized(key)); }

void storeBool(std::string_view key, bool value) {
  auto defaults = fd::UserDefaults::standardUserDefaults();
  // The result of synchronize is ignored; the value stays set whether or not it was written out.
  defaults->setBool(key, value);
  (void)defaults->synchronize();
}

void trackSetting(const char* action, bool on) {
  app::helperclient::disk_events::trackEvent("Settings_Action",
                                             {{"action", action}, {"state", on ? "on" : "off"}});
}

// What an uninstall that did not run its script says. pkexec tells why it
// did not run the script by its own exit status, which the script never uses:
// 126 only when polkit reports the password prompt dismissed, the user's own
// answer, which ends quietly; 127 when polkit refused (also when no
// authentication agent was there to ask) or pkexec failed. Both leave
// everything in place, as do a missing pkexec and a script that could not be
// started, and those are said.
void tellUninstallNotRun(int launchStatus) {
  namespace security = platform::security;
  // A dismissed prompt is only logged, with no alert.
  if (launchStatus == security::errAuthorizationCanceled) {
    app::console::debugLine("Cancelled");
    return;
  }
  const char* key = "Settings.Uninstall.NotStarted";
  if (launchStatus == security::errAuthorizationDenied) {
    key = "Settings.Uninstall.NotAuthorized";
  } else if (launchStatus == app::admin::STPrivilegedTask::errAuthorizationFnNoLongerExists) {
    key = "Settings.Uninstall.NoPkexec";
  }
  app::console::debugLine("the uninstall did not run: launch status " +
                          std::to_string(launchStatus));
  appkit::Alert alert;
  alert.style = appkit::AlertStyle::Critical;
  alert.messageText = localized(key);
  alert.runModal();
}

}  // namespace

QWMenuBarController::QWMenuBarController(QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()) {
  // These three functions are the uninstall's points of action. The constructor sets them to the
  // real implementations: running the script, checking ownership, and exiting.
  uninstaller_.runAsRoot = runUninstallScriptAsRoot;
  uninstaller_.isTrustedScript = isRootOwnedPath;
  // std::_Exit ends the process at once, without running destructors or atexit handlers.
  uninstaller_.terminate = [](int status) { std::_Exit(status); };
  setHibernate_ = [](bool checkOn) {
    const auto& controller = app::disks::DiskController::shared();
    controller->connectToHelperTool();
    // checkOn is the kext hibernate check's new state. The toggle below passes the opposite of the
    // stored ignore setting.
    controller->sysctlConfigureKextHibernateCheck(
        checkOn, [](const app::helperclient::KextConfigurationResult& r) {
          if (r.ok()) {
            app::console::debugLine("Success");
            return;
          }
          app::console::debugLine("failed to set: " + r.error().localizedDescription());
          // The user asked for this change: a refusal is said (the setting
          // stays as chosen and is asked for again at the next load).
          if (r.error().kind() == app::helperclient::KextConfigurationError::Kind::NotAuthorized)
            platform::dispatch::mainQueue()->async([] { ui::tellNotAuthorized(); });
        });
  };

  addItem("aboutMenu", "Settings.About.Title", &QWMenuBarController::aboutMenuItemClick);
  menu_->addSeparator();
  addItem("launchMenuItem", "Settings.LaunchAtLogin", &QWMenuBarController::launchMenuItemClick)
      ->setCheckable(true);
  addItem("ignoreHibernateFile", "Settings.IgnoreHibernateFile",
          &QWMenuBarController::ignoreHibernateMenuItemClick)
      ->setCheckable(true);
  menu_->addSeparator();
  addItem("tutorialMenu", "Settings.Tutorial", &QWMenuBarController::tutorialMenuItemClick);
  addItem("moreToolsMenu", "Settings.MoreTools", &QWMenuBarController::moreToolsMenuItemClick);
  addItem("contactUsMenu", "Settings.ContactUs", &QWMenuBarController::contactUsMenuItemClick);
  addItem("feedbackMenu", "Settings.Feedback", &QWMenuBarController::feedbackAction);
  // Separators are QActions too. Giving them names lets item() find them and hide them together
  // with their items.
  menu_->addSeparator()->setObjectName("checkUpdateSeperator");
  // Items with a null slot get no handler; the three here are hidden below.
  addItem("checkUpdateMenu", "Settings.CheckUpdate", nullptr);
  addItem("checkPluginItem", "Settings.CheckPlugin", nullptr);
  addItem("showDiskShortcut", "Settings.ShowDiskShortcut", nullptr);
  menu_->addSeparator()->setObjectName("proUninstallDriverSep");
  addItem("proUnintallDriver", "Settings.Uninstall", &QWMenuBarController::uninstallDriverClick);
  menu_->addSeparator();
  addItem("quitMenu", "Settings.Quit", &QWMenuBarController::quitMenuItemClick);

  // The awakening set-up.
  item("aboutMenu")
      ->setText(QString::fromStdString(
          fd::formatLocalized(localized("Settings.About.Title"), {QWUtils::appName()})));
  item("checkPluginItem")->setVisible(false);
  item("showDiskShortcut")->setVisible(false);
  // No update channel of our own on Linux: the package manager updates.
  item("checkUpdateMenu")->setVisible(false);
  // The separator is hidden together with the update item it stands above.
  item("checkUpdateSeperator")->setVisible(false);
  item("tutorialMenu")->setVisible(true);
  item("ignoreHibernateFile")->setVisible(true);

  // The states are read fresh each time the menu opens, so changes made elsewhere show.
  connect(menu_.get(), &QMenu::aboutToShow, this, [this] { refreshMenuState(); });
}

QWMenuBarController::~QWMenuBarController() = default;

QAction* QWMenuBarController::addItem(const char* outletName, const char* locKey,
                                      void (QWMenuBarController::*slot)()) {
  auto* action = menu_->addAction(qLocalized(locKey));
  action->setObjectName(outletName);
  action->setProperty("locKey", QString::fromUtf8(locKey));
  // The lambda calls the given member function on this object whenever the action is triggered.
  if (slot) connect(action, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
  return action;
}

QAction* QWMenuBarController::item(const char* outletName) const {
  // The lookup is by object name among the menu's QAction children, so it returns null for a name
  // that addItem or setObjectName never gave.
  return menu_->findChild<QAction*>(outletName);
}

void QWMenuBarController::refreshMenuState() {
  item("launchMenuItem")
      ->setChecked(app::settings::QWSettings::boolean(app::settings::kLaunchAtSystemLogin));
  item("ignoreHibernateFile")
      ->setChecked(app::settings::QWSettings::boolean(app::settings::kIgnoreHibernateFile));
  // A link whose site is not configured cannot be opened.
  item("tutorialMenu")->setEnabled(!QWUtils::tutorialURL().empty());
  item("moreToolsMenu")->setEnabled(!QWUtils::homePageURL().empty());
  item("contactUsMenu")->setEnabled(!QWUtils::supportURL().empty());
  // Neither a mailbox nor a feedback service: nowhere to send feedback.
  item("feedbackMenu")->setEnabled(QWUtils::feedbackConfigured());
  // The uninstall item stays disabled while an uninstall is running.
  item("proUnintallDriver")->setEnabled(!uninstalling_);
}

void QWMenuBarController::toggleLaunchAtLogin(QAction* action) {
  // Qt has already flipped the checkable action. It is reset to the opposite of the stored
  // setting, so the check mark always follows the setting, not the widget's own state.
  action->setChecked(!app::settings::QWSettings::boolean(app::settings::kLaunchAtSystemLogin));
  const bool value = action->isChecked();
  trackSetting("LaunchAtSystemLogin", value);
  storeBool(app::settings::kLaunchAtSystemLogin.key, value);
  if (auto* shell = ui::ApplicationShell::current()) {
    // The shell gets the value as read back from the settings after storing, not the action's
    // state.
    shell->setLaunchAtLogin(
        app::settings::QWSettings::boolean(app::settings::kLaunchAtSystemLogin));
  }
}

void QWMenuBarController::toggleIgnoreHibernateFile(QAction* action) {
  action->setChecked(!app::settings::QWSettings::boolean(app::settings::kIgnoreHibernateFile));
  const bool value = action->isChecked();
  trackSetting("IgnoreHibernateFile", value);
  storeBool(app::settings::kIgnoreHibernateFile.key, value);
  // Ignoring the hibernate file means turning the check off. For example, ignore stored as true
  // reads back true and is passed as false.
  if (setHibernate_)
    setHibernate_(!app::settings::QWSettings::boolean(app::settings::kIgnoreHibernateFile));
}

void QWMenuBarController::openLink(const std::string& link) {
  // Unconfigured links are logged and ignored. A configured link opens only if appkit accepts it
  // as openable.
  if (link.empty()) {
    app::console::debugLine("this link is not configured");
    return;
  }
  if (appkit::isOpenableURL(link)) appkit::openURL(link);
}

void QWMenuBarController::uninstallDriver() {
  // A second request while one runs is ignored; the flag is cleared only by the completion
  // callback.
  if (uninstalling_) return;
  appkit::Alert confirm;
  confirm.style = appkit::AlertStyle::Warning;
  confirm.messageText = localized("Settings.Uninstall.Warning");
  confirm.buttons = {localized("Disk.Action.Erase.ComfirmAlert.Confirm"),
                     localized("Disk.Action.Erase.ComfirmAlert.Cancel")};
  if (confirm.runModal() != appkit::kAlertFirstButtonReturn) return;

  auto bundle = fd::Bundle::mainBundle();
  auto script = bundle ? bundle->pathForResource("UninstallAll", "sh") : std::nullopt;
  // A script that is missing, or that fails isRootOwnedPath, is refused with an alert and never
  // run.
  if (!script || !uninstaller_.isTrustedScript(*script)) {
    app::console::debugLine(script ? "the uninstall script is not root-owned: " + script->string()
                                   : std::string("the bundle has no uninstall script"));
    appkit::Alert refused;
    refused.style = appkit::AlertStyle::Critical;
    refused.messageText = localized("Settings.Uninstall.Refused");
    refused.runModal();
    return;
  }
  uninstalling_ = true;
  // The callback holds the controller weakly and does nothing if the controller has gone.
  uninstaller_.runAsRoot(*script, [weak = QPointer(this)](int launchStatus, int exitStatus) {
    QWMenuBarController* self = weak;
    if (!self) return;
    self->uninstalling_ = false;
    // A non-zero launch status means the script never ran, so the alert explains why instead of
    // reporting a result.
    if (launchStatus != 0) {
      tellUninstallNotRun(launchStatus);
      return;
    }
    appkit::Alert result;
    if (exitStatus != 0) {
      result.style = appkit::AlertStyle::Critical;
      // A script that ran but ended non-zero is reported with its exit status, and the process
      // keeps running.
      result.messageText = fd::formatLocalized(localized("Settings.Uninstall.Failed"),
                                               {static_cast<std::int64_t>(exitStatus)});
      result.runModal();
      return;
    }
    // The user's own part, done as the user (the script as root never
    // touches a user's folders): the login item's autostart entry.
    const bool loginItemRemoved =
        fd::setLoginItemEnabled(notification_names::kLoginItemBundleIdentifier, false);
    app::console::debugLine(loginItemRemoved ? "removed the login item's autostart entry"
                                             : "could not remove the login item's autostart entry");
    result.style = appkit::AlertStyle::Informational;
    if (loginItemRemoved) {
      result.messageText = localized("Settings.Uninstall.Succeed");
    } else {
      // When removing the autostart entry fails, the alert names the entry's path so the user can
      // remove it.
      const auto entry = fd::autostartEntry(notification_names::kLoginItemBundleIdentifier);
      result.messageText = fd::formatLocalized(
          localized("Settings.Uninstall.Succeed.LoginItemKept"), {entry.string()});
    }
    result.runModal();
    // The alert ran the event loop, in which the controller may have gone.
    self = weak;
    if (self) self->uninstaller_.terminate(0);
  });
}

void QWMenuBarController::runUninstallScriptAsRoot(
    const std::filesystem::path& script,
    std::function<void(int launchStatus, int exitStatus)> done) {
  namespace security = platform::security;
  auto task = app::admin::STPrivilegedTask::create(script.string());
  task->setRunsUnderOwnPolkitAction(true);
  // The completion is shared between the termination handler and the launch failure path below.
  auto shared = std::make_shared<std::function<void(int, int)>>(std::move(done));
  task->setTerminationHandler(
      [shared](const std::shared_ptr<app::admin::STPrivilegedTask>& finished) {
        // Only pkexec's dismissed and not-authorized statuses become launch errors. Any other
        // status, including a failure of the script, counts as launched, and the status is passed
        // on as the exit status.
        const int status = finished->terminationStatus();
        // pkexec's own answers: the script itself never ends with these.
        const int launch =
            status == security::kPkexecDismissedStatus       ? security::errAuthorizationCanceled
            : status == security::kPkexecNotAuthorizedStatus ? security::errAuthorizationDenied
                                                             : security::errAuthorizationSuccess;
        // The completion always runs on the main queue, with -1 as the exit status when the script
        // did not run.
        platform::dispatch::mainQueue()->async([shared, launch, status] {
          (*shared)(launch, launch == security::errAuthorizationSuccess ? status : -1);
        });
      });
  const auto launched = task->launch();
  // A launch that fails calls the completion at once, with the launch error and -1, on the calling
  // thread.
  if (launched != 0) (*shared)(static_cast<int>(launched), -1);
}

bool QWMenuBarController::isRootOwnedPath(const std::filesystem::path& script) {
  // Relative paths are refused, because the walk below must end at a root.
  if (!script.is_absolute()) return false;
  auto safe = [](const std::filesystem::path& path, bool folder) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link is neither a directory nor a regular file
    // and fails the check.
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
    // The owner must be root, and neither the group nor others may write.
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  if (!safe(script, false)) return false;
  for (auto folder = script.parent_path();; folder = folder.parent_path()) {
    if (!safe(folder, true)) return false;
    if (folder == folder.root_path()) return true;
  }
}

void QWMenuBarController::aboutMenuItemClick() {
  const QString name = QString::fromStdString(QWUtils::appName());
  // The about box shows the application name, its version, and the localized about text.
  QMessageBox::about(nullptr, name,
                     name + " " + QString::fromStdString(QWUtils::appVersion()) + "\n\n" +
                         qLocalized("Settings.About.Text"));
}
void QWMenuBarController::launchMenuItemClick() { toggleLaunchAtLogin(item("launchMenuItem")); }
void QWMenuBarController::ignoreHibernateMenuItemClick() {
  toggleIgnoreHibernateFile(item("ignoreHibernateFile"));
}
void QWMenuBarController::tutorialMenuItemClick() { openLink(QWUtils::tutorialURL()); }
void QWMenuBarController::moreToolsMenuItemClick() { openLink(QWUtils::homePageURL()); }
void QWMenuBarController::contactUsMenuItemClick() { openLink(QWUtils::supportURL()); }
void QWMenuBarController::feedbackAction() { QWUtils::showFeedbackAlert(); }
void QWMenuBarController::uninstallDriverClick() { uninstallDriver(); }
void QWMenuBarController::quitMenuItemClick() { QApplication::quit(); }
