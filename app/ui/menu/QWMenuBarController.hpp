// The status menu: about, launch at login and ignore the hibernation file
// (check marks refreshed from the settings each time the menu opens), the
// web links, feedback, uninstall and quit. The menu is a QMenu whose actions
// carry the outlet names as object names. The update items have no
// counterpart on Linux (the distribution updates the system) and stay hidden.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;

class QWMenuBarController : public QObject {
  Q_OBJECT

 public:
  // What the uninstall runs on: the privileged launch of the script (its
  // completion gets the launch status, 0 when it ran, and the script's own
  // exit status), the check that the script may be run as root, and the end
  // of the process. Tests script all three.
  struct Uninstaller {
    std::function<void(const std::filesystem::path& script,
                       std::function<void(int launchStatus, int exitStatus)> done)>
        runAsRoot;
    std::function<bool(const std::filesystem::path& script)> isTrustedScript;
    std::function<void(int status)> terminate;
  };
  // Sets the driver's hibernation check through the helper.
  using HibernateCheckSetter = std::function<void(bool checkOn)>;

  explicit QWMenuBarController(QObject* parent = nullptr);
  ~QWMenuBarController() override;

  QMenu* menu() const { return menu_.get(); }
  QAction* item(const char* outletName) const;

  void setUninstaller(Uninstaller uninstaller) { uninstaller_ = std::move(uninstaller); }
  void setHibernateCheckSetter(HibernateCheckSetter setter) { setHibernate_ = std::move(setter); }

  // menuNeedsUpdate: both check marks from the settings.
  void refreshMenuState();
  void toggleLaunchAtLogin(QAction* item);
  void toggleIgnoreHibernateFile(QAction* item);
  void openLink(const std::string& link);
  void uninstallDriver();

  // The real uninstall: pkexec runs the script itself, under the polkit
  // action bound to its installed path; `done` is called on the main queue
  // once it has exited (a dismissed or refused prompt gives the launch
  // status errAuthorizationCanceled or errAuthorizationDenied).
  static void runUninstallScriptAsRoot(const std::filesystem::path& script,
                                       std::function<void(int launchStatus, int exitStatus)> done);

  // Whether `script` may run as root: an absolute path to a regular file
  // (no symbolic link) owned by root and not writable by group or others, in
  // folders each owned by root and not writable by group or others.
  static bool isRootOwnedPath(const std::filesystem::path& script);

 private:
  QAction* addItem(const char* outletName, const char* locKey, void (QWMenuBarController::*slot)());
  void aboutMenuItemClick();
  void launchMenuItemClick();
  void ignoreHibernateMenuItemClick();
  void tutorialMenuItemClick();
  void moreToolsMenuItemClick();
  void contactUsMenuItemClick();
  void feedbackAction();
  void uninstallDriverClick();
  void quitMenuItemClick();

  std::unique_ptr<QMenu> menu_;
  Uninstaller uninstaller_;
  HibernateCheckSetter setHibernate_;
  bool uninstalling_ = false;
};
