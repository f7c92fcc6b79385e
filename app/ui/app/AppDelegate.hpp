// The application delegate: the launch sequence, the status item with its
// popover and status menu, launch at login and the processor check. One
// instance, made by main; it is the screens' application shell
// (ui::ApplicationShell::current()), and the application's own code reaches
// it through current(). Main thread only, except where a function says
// otherwise.
#pragma once

#include <sys/utsname.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/disks/DiskControllerDelegates.hpp"
#include "app/disks/DiskDisenterError.hpp"
#include "app/helperclient/KextCommunicable.hpp"
#include "app/helperclient/KextInstallStateDetectable.hpp"
#include "app/ui/main/DiskRequestGate.hpp"
#include "app/ui/shell/ApplicationShell.hpp"
#include "platform/appkit/Popover.hpp"
#include "platform/appkit/StatusItem.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "shared/KernelInstallState.hpp"

class QMenu;
class QWidget;
class QWMenuBarController;

namespace app::disks {
class DiskController;
}

class AppDelegate : public ui::ApplicationShell,
                    public app::helperclient::KextInstallStateDetectable,
                    public app::disks::DiskControllerAppLaunchDelegate {
 public:
  // What makes a fresh screen for a new popover.
  using ScreenFactory = ui::ApplicationShell::ScreenFactory;
  // What runs once the driver's state is known (on the main thread).
  using InstallStateHandler = std::function<void(AppDelegate&, shared::KernelInstallState)>;

  struct Options {
    appkit::StatusItem::Host statusHost = appkit::StatusItem::Host::Automatic;
    // Connections to the helper (tests script them).
    app::helperclient::HelperConnectionFactory helperConnections =
        app::helperclient::xpcHelperConnectionFactory();
    // The main screen for the popover.
    ScreenFactory mainScreen;
    // Replaces handleKextInstallState (tests of the launch sequence alone).
    InstallStateHandler installStateHandler;
    // Ends the process (after the broken-driver alert): exit by default.
    std::function<void(int status)> terminator;
    // How long a start-up remount waits for the one before it.
    std::chrono::duration<double> remountWait = std::chrono::seconds(10);
    // What the processor check asks (uname by default).
    std::function<int(struct utsname*)> uname;
    // The disk controller of the start-up remount; the shared one by default.
    std::function<std::shared_ptr<app::disks::DiskController>()> diskController;
  };

  explicit AppDelegate(Options options);
  ~AppDelegate() override;

  // The delegate of the running application; nullptr when there is none.
  static AppDelegate* current();

  // applicationDidFinishLaunching: the launch sequence, in its order.
  void applicationDidFinishLaunching();

  // The status button's action with the event that released it (none: no
  // current event, nothing happens).
  void togglePopover(std::optional<appkit::StatusMouseEvent> event);
  void showPopover() override;
  void closePopover() override;
  void showStatusMenu() override;
  // On a later turn of the main queue: a fresh main screen in a new popover.
  void showMainViewController();
  void presentInNewPopover(const ScreenFactory& factory) override;

  // Registers or unregisters the login item (XDG autostart) and says which
  // it did and whether that worked.
  void setLaunchAtLogin(bool enabled) override;

  // Whether the machine field of uname names 64-bit ARM: "arm64", or
  // "aarch64" as Linux calls it; `uname` is injectable.
  static bool isArm64(const std::function<int(struct utsname*)>& unameFunction = ::uname);

  // isArm64 with the delegate's own uname.
  bool machineIsArm64() const override { return isArm64(options_.uname); }

  appkit::StatusItem* statusItem() const { return statusItem_.get(); }
  appkit::Popover& popover() const { return *popover_; }
  QMenu* statusMenu() const;
  QWMenuBarController* menuBarController() const { return menuBar_.get(); }
  // The state the helper reported at launch; none until it did.
  std::optional<shared::KernelInstallState> kernelInstallState() const { return installState_; }

  // ---- the driver's state at launch (main thread) ----
  // Guidance screen, loaded-module request or broken-driver alert and exit 72.
  void handleKextInstallState(shared::KernelInstallState state);
  // The helper refused this user the driver's state (polkit said no, or the
  // password prompt was dismissed): an alert says the action was not
  // authorised, and the application keeps running.
  void handleKextInstallRefusal(const app::helperclient::HelperRefusal& refusal);
  // Appends the loaded kernel modules of others to the diagnostic log (any thread).
  static void appendLoadedKernelExtensions(const std::optional<platform::plist::Dictionary>& infos);

  // ---- the start-up remount ----
  // Called by the main screen when it loads: the delegate becomes the disk
  // controller's app-launch delegate, so that every NTFS volume the
  // controller records is unmounted and mounted again. The first call also
  // takes the disks the controller recorded before the delegate was set (its
  // first registration runs as soon as the controller is first used, which
  // can be before this call): none of them is left out.
  void mainScreenDidLoad();
  // DiskControllerAppLaunchDelegate (disk-arbitration queue).
  void diskAppearedAtAppLoad(const app::disks::DiskPtr& disk) override;
  // The remount of one newly reported disk: "Disk_Detected" and its turn on
  // `queue` for an NTFS volume that is listed.
  void remountAtLoad(const app::disks::DiskPtr& disk);
  // On `queue`, once the volume's turn came (diskAppearedAtAppLoad's work
  // waits at most the remount wait for it, else skips the volume): unmounts.
  void remountDiskAtStartup(const app::disks::DiskPtr& disk);
  // After the unmount, whatever its result: mounts again.
  void mountAfterStartupUnmount(const app::disks::DiskPtr& disk);
  // Starts a start-up request on the main thread through the request gate.
  static void runThroughGate(ui::DiskRequestGate::Kind kind, const app::disks::DiskPtr& disk,
                             ui::DiskRequestGate::Start start);
  // The mount's result: gives the turn back, tells the user. A mount that
  // failed while the volume is still mounted where it was counts as mounted.
  void handleStartupMountResult(const app::disks::DiskPtr& disk,
                                const app::disks::DiskResult& result);
  // Main thread: the mount log into the diagnostic log, then the other-driver
  // alert or the mount-failed window.
  void showStartupMountFailure(const app::helperclient::MountLogResult& log,
                               const app::disks::DiskPtr& disk);
  // Main thread: the popover opens and the success is counted.
  void startupMountSucceeded();
  // Ends the process through the terminator.
  void terminate(int status) override;
  // The disk controller the application's screens use.
  std::shared_ptr<app::disks::DiskController> diskController() const override;

  // Serialises the start-up remounts; they run on `queue`.
  const std::shared_ptr<platform::dispatch::Semaphore>& semaphore() const { return semaphore_; }
  const platform::dispatch::QueuePtr& queue() const { return queue_; }

 private:
  void setupStatusItem();

  Options options_;
  std::unique_ptr<appkit::StatusItem> statusItem_;
  std::unique_ptr<appkit::Popover> popover_;
  std::unique_ptr<QWMenuBarController> menuBar_;
  std::shared_ptr<platform::dispatch::Semaphore> semaphore_;
  platform::dispatch::QueuePtr queue_;
  std::optional<shared::KernelInstallState> installState_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // What the disk controller holds (weakly) as its app-launch delegate, and
  // what work on other threads locks for as long as it uses the delegate;
  // the destructor waits until none holds it.
  std::shared_ptr<AppDelegate> launchHandle_;
  // Identity keys of the disks diskAppearedAtAppLoad was told of, so that the
  // first load's catch-up does not remount them a second time.
  std::mutex reportedMutex_;
  std::set<std::string> reported_;
  // Disks the first load took itself, and when: the controller's report of
  // such a disk that was already on its way is not a second appearance.
  std::map<std::string, std::chrono::steady_clock::time_point> caughtUp_;
  bool mainScreenLoaded_ = false;
};
