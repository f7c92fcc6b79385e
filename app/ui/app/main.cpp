// Quellon_Pro: the menu-bar application. One instance per session: a second
// start asks the first to show its popover and exits.
#include <QApplication>
#include <QTimer>

#include "app/disks/DiskController.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "app/ui/details/DeviceDetailTableViewController.hpp"
#include "app/ui/fulldiskaccess/HelperFullDiskAccessViewController.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "app/ui/mountfailed/MountFailedViewController.hpp"
#include "platform/appkit/IconTheme.hpp"
#include "platform/appkit/MainLoopDriver.hpp"
#include "platform/foundation/SessionBus.hpp"
#include "shared/NotificationNames.hpp"

int main(int argc, char* argv[]) {
  // The application keeps running with no window open, since it lives in the menu bar.
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  appkit::installQtMainLoopDriver();
  appkit::useIconThemeWhereNoneIsSet();

  namespace fd = platform::foundation;
  auto bus = fd::SessionBus::shared();
  if (bus) {
    // If the name is already taken, the running instance is asked to show itself and this start
    // exits with 0; without a session bus there is no single-instance check.
    const auto claim = bus->claimName(notification_names::kMainBundleIdentifier, true);
    if (claim == fd::NameClaim::Taken) {
      bus->activateApplication(notification_names::kMainBundleIdentifier);
      return 0;
    }
  }

  // The main screen reaches the device details and the disk-access prompt
  // through its hooks.
  auto& hooks = QWViewController::hooks();
  // Searches the shared controller's recorded disks by BSD name and returns null when none
  // matches, so the details popover is not shown and the mount-failed window gets a null disk.
  auto knownDisk = [](const std::string& bsdName) -> app::disks::DiskPtr {
    for (const auto& disk : app::disks::DiskController::shared()->knownDisks()) {
      if (disk->bsdName() == bsdName) return disk;
    }
    return nullptr;
  };
  hooks.showDeviceDetails = [knownDisk](const std::string& bsdName, QWidget* anchor) {
    if (auto disk = knownDisk(bsdName))
      DeviceDetailTableViewController::showInPopover(disk, anchor);
  };
  hooks.showMountFailedWindow = [knownDisk](const std::string& title, const std::string& message,
                                            const std::string& source, const std::string& bsdName) {
    MountFailedViewController::shared().show(title, message, source, knownDisk(bsdName));
  };
  // The start-up remount begins when the first main screen has loaded.
  hooks.mainScreenDidLoad = [] {
    // Does nothing while there is no delegate.
    if (auto* delegate = AppDelegate::current()) delegate->mainScreenDidLoad();
  };
  std::unique_ptr<HelperFullDiskAccessViewController> accessPrompt;
  // The prompt is made once and reused; it is captured by reference and lives until main returns.
  hooks.showFullDiskAccessPrompt = [&accessPrompt] {
    if (!accessPrompt) accessPrompt = std::make_unique<HelperFullDiskAccessViewController>();
    accessPrompt->presentAsModalWindow();
  };

  AppDelegate::Options options;
  options.mainScreen = &QWViewController::make;
  AppDelegate delegate(std::move(options));
  // When a second start asks the running instance to activate, a fresh main screen opens.
  if (bus) bus->setActivationHandler([&delegate] { delegate.showMainViewController(); });
  // A zero-delay timer runs the launch sequence once the event loop has started.
  QTimer::singleShot(0, &application, [&delegate] { delegate.applicationDidFinishLaunching(); });
  return QApplication::exec();
}
