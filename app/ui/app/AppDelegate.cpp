/*
 * Runs the menu-bar application's life: the launch sequence, the status item with its popover and
 * menu, and the start-up remount of NTFS volumes. applicationDidFinishLaunching sets up the status
 * item, the installation identifier, telemetry and the login item, then asks the helper for the
 * driver's state, which handleKextInstallState turns into a guidance screen, a module listing or
 * an exit. Once the main screen loads, each recorded NTFS volume waits for a one-slot semaphore on
 * a background queue and is unmounted and mounted again through the request gate.
 * handleStartupMountResult then gives the slot back and shows the popover or the failure window.
 * Work on other threads reaches the delegate only through weak handles, so late callbacks find it
 * gone and stop.
 */
#include "app/ui/app/AppDelegate.hpp"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "app/console/Console.hpp"
#include "app/disks/Diagnostics.hpp"
#include "app/disks/DiskController.hpp"
#include "app/helperclient/DiskOperationEvents.hpp"
#include "app/settings/Settings.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "app/ui/guidance/GuidanceScreens.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "app/ui/menu/QWMenuBarController.hpp"
#include "app/ui/mountfailed/MountFailedViewController.hpp"
#include "app/ui/utils/NotAuthorizedNotice.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "app/ui/utils/SettingsFileNotice.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/appkit/NamedImage.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/LocalizedFormat.hpp"
#include "platform/foundation/LoginItems.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/SessionBus.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/telemetry/Telemetry.hpp"
#include "shared/NotificationNames.hpp"

namespace fd = platform::foundation;
namespace dispatch = platform::dispatch;
namespace names = notification_names;

namespace {

// What current() returns: set by the constructor, and cleared by the destructor only if it still
// points at that instance, so a newer delegate is not unset.
AppDelegate* currentDelegate = nullptr;

// The status item's picture, the bundle's image "status_icon".
QIcon statusIcon() { return appkit::namedImage("status_icon").value_or(QIcon()); }

// Without a main bundle the key itself comes back, so alerts still show some text.
std::string localized(std::string_view key) {
  auto bundle = fd::Bundle::mainBundle();
  return bundle ? bundle->localizedString(key) : std::string(key);
}

std::string lowercased(std::string text) {
  // Each char goes to tolower as unsigned char, so bytes above 127 do not reach it as negative
  // values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// How long a guidance screen waits before its popover opens.
constexpr dispatch::Duration kGuidanceDelay{0.3};

// Whether `disk` is mounted now where it was mounted when it was recorded,
// as the disk service tells it now. A start-up remount whose unmount was
// refused (a program is using the volume) finds it so, and its mount then
// fails only because the volume is already there: it changed nothing.
bool stillMountedWhereItWas(const app::disks::Disk& disk) {
  // False when no mount path was recorded or the disk service gives no description; otherwise the
  // description's volume-path URL must equal the recorded one.
  const auto was = disk.volumePath();
  if (!was) return false;
  const auto now = disk.copyDiskDescription();
  if (!now) return false;
  const auto found = now->find(platform::diskarb::kDADiskDescriptionVolumePathKey);
  return found != now->end() && found->second.url() && *found->second.url() == *was;
}

}  // namespace

AppDelegate::AppDelegate(Options options)
    : XPNConnectable(options.helperConnections),
      options_(std::move(options)),
      popover_(std::make_unique<appkit::Popover>()),
      semaphore_(std::make_shared<dispatch::Semaphore>(1)),
      queue_(dispatch::globalQueue()),
      launchHandle_(this, [](AppDelegate*) {}) {
  // Empty options get their defaults here, so later code calls terminator, diskController and
  // uname without checking them.
  if (!options_.terminator) options_.terminator = [](int status) { std::exit(status); };
  if (!options_.diskController) options_.diskController = &app::disks::DiskController::shared;
  if (!options_.uname) options_.uname = ::uname;
  currentDelegate = this;
  setCurrent(this);
}

AppDelegate::~AppDelegate() {
  *alive_ = false;
  // The shell and current() are unset only when they still name this instance.
  if (currentDelegate == this) currentDelegate = nullptr;
  if (ApplicationShell::current() == this) setCurrent(nullptr);
  // Work on other threads holds the handle only while it uses the delegate.
  std::weak_ptr<AppDelegate> handle = launchHandle_;
  // Once reset, no new lock of the weak handle succeeds; the loop then waits, in 1 ms steps, until
  // every thread that locked it has let go.
  launchHandle_.reset();
  while (!handle.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

AppDelegate* AppDelegate::current() { return currentDelegate; }

QMenu* AppDelegate::statusMenu() const { return menuBar_ ? menuBar_->menu() : nullptr; }

void AppDelegate::applicationDidFinishLaunching() {
  auto defaults = fd::UserDefaults::standardUserDefaults();
  // 1.
  setupStatusItem();
  // Settings that started from the defaults because their file could not be
  // used are told of once, after the launch steps rather than between them.
  dispatch::mainQueue()->async([] { ui::tellSettingsFileProblem(); });
  // 2. The installation identifier, made once.
  if (!defaults->stringForKey(app::settings::kUUID)) {
    // Written and synchronised only when no identifier exists, so later launches keep the first
    // one.
    defaults->setObject(app::settings::kUUID, fd::randomUuidString());
    (void)defaults->synchronize();
  }
  // 3. Telemetry, with the secret the Info.plist gives.
  namespace tm = platform::telemetry;
  tm::AppCenter::setUserId(defaults->stringForKey(app::settings::kUUID));
  const auto locale = fd::Locale::current();
  // An empty language code is passed as no country code rather than as an empty string.
  tm::AppCenter::setCountryCode(
      locale.languageCode.empty() ? std::nullopt : std::optional<std::string>(locale.languageCode));
  std::string secret;
  if (auto bundle = fd::Bundle::mainBundle()) {
    auto value = bundle->objectForInfoDictionaryKey(tm::kAppSecretInfoKey);
    if (value && value->string()) secret = *value->string();
  }
  // Telemetry is started only once; a failed start is logged and the launch goes on.
  if (!tm::AppCenter::isConfigured()) {
    auto started = tm::AppCenter::start(secret, {tm::Service::Analytics, tm::Service::Crashes});
    if (!started.ok()) app::console::debugLine("telemetry not started: " + started.error().message);
  }
  // 4.
  app::helperclient::disk_events::trackEvent("APP_Launch", {});
  // 5. and 6. The login item steps aside once the application runs.
  if (fd::runningApplicationCount(names::kLoginItemBundleIdentifier) > 0) {
    // Posted when at least one login-item process runs; the main bundle identifier from the
    // notification names is used when the bundle gives none.
    fd::DistributedNotificationCenter::post(
        names::kKillLauncher,
        QWUtils::appBundleIdentifier().value_or(names::kMainBundleIdentifier));
  }
  // 7.
  QWUtils::sendFirstInstallGAEvent();
  // 8.
  setLaunchAtLogin(app::settings::QWSettings::boolean(app::settings::kLaunchAtSystemLogin));
  // 9. and 10.
  app::console::debugLine("communicating with helper");
  connectToHelperTool();
  std::weak_ptr<bool> alive = alive_;
  // The helper's answer can come on any thread: it is moved to the main queue and dropped if the
  // delegate no longer exists.
  detectKextInstallState([this, alive](const app::helperclient::InstallStateResult& result) {
    dispatch::mainQueue()->async([this, alive, result] {
      if (!alive.lock()) return;
      if (result.ok())
        handleKextInstallState(result.value());
      else
        handleKextInstallRefusal(result.error());
    });
  });
}

void AppDelegate::setupStatusItem() {
  // Written on each launch, before the status item below is made.
  auto defaults = fd::UserDefaults::standardUserDefaults();
  defaults->setInteger(app::settings::kStatusItemPreferredPosition,
                       app::settings::kStatusItemPreferredPositionValue);
  (void)defaults->synchronize();

  // The menu controller is made first so statusMenu() has a menu once the status item can be
  // clicked.
  menuBar_ = std::make_unique<QWMenuBarController>();
  statusItem_ = std::make_unique<appkit::StatusItem>(options_.statusHost);
  statusItem_->setImage(statusIcon());
  statusItem_->setToolTip(QString::fromStdString(QWUtils::appName()));
  // Every click on the status button goes to togglePopover with its mouse event.
  statusItem_->setAction([this](appkit::StatusMouseEvent event) { togglePopover(event); });
}

void AppDelegate::handleKextInstallState(shared::KernelInstallState state) {
  // Recorded before the test handler can take over, so kernelInstallState() reports it either way.
  installState_ = state;
  if (options_.installStateHandler) {
    options_.installStateHandler(*this, state);
    return;
  }
  // 1. The popover stays until the application closes it (no system
  // appearance to follow here).
  popover_->setBehavior(appkit::PopoverBehavior::ApplicationDefined);
  // 2.
  const auto value = static_cast<std::uint64_t>(state);
  app::console::debugLine("Kext State is: " + std::to_string(value));
  // 3.
  std::unique_ptr<QWidget> screen;
  // By the raw value: 0 and 1 show the recovery-mode screen on 64-bit ARM and the approve screen
  // elsewhere; 2 shows no screen and logs the loaded modules; 3 shows the restart screen; any
  // other value shows the broken-driver alert and ends the process.
  switch (value) {
    case 0:
    case 1:
      if (machineIsArm64()) {
        screen = TRecoveryModeViewController::fromMainStoryboard();
      } else {
        screen = TApproveKextViewController::fromMainStoryboard();
      }
      break;
    case 2: {
      connectToHelperTool();
      // Listing the loaded modules puts nothing in the popover, so the method returns before the
      // popover is shown.
      getLoadedKernelExtensionInfos(std::nullopt, &AppDelegate::appendLoadedKernelExtensions);
      return;
    }
    case 3:
      screen = TRestartViewController::fromMainStoryboard();
      break;
    default: {
      appkit::Alert alert;
      alert.style = appkit::AlertStyle::Informational;
      alert.messageText = localized("Alert.Driver.Broken.Title");
      alert.informativeText = localized("Alert.Driver.Broken.Msg");
      alert.buttons = {localized("DiskOperation.Failed.OK")};
      (void)alert.runModal();
      // The modal alert returns only after the user dismisses it, so the process ends after that,
      // with status 72.
      terminate(72);
      return;
    }
  }
  popover_->setContentWidget(std::move(screen));
  std::weak_ptr<bool> alive = alive_;
  // The guidance screen opens after kGuidanceDelay, and only if the delegate still exists.
  dispatch::after(kGuidanceDelay, dispatch::mainQueue(), [this, alive] {
    if (alive.lock()) showPopover();
  });
}

void AppDelegate::handleKextInstallRefusal(const app::helperclient::HelperRefusal& refusal) {
  // Nothing is known of the driver, and nothing need be wrong with it: the
  // list works without the helper, and the next launch asks again. The
  // driver's module may be missing, though, and then NTFS volumes cannot be
  // mounted: the alert says so and offers the driver's help page.
  app::console::debugLine("The helper refused the driver's state: " + refusal.reason);
  ui::tellDriverNotAuthorized();
}

void AppDelegate::appendLoadedKernelExtensions(
    const std::optional<platform::plist::Dictionary>& infos) {
  namespace diagnostics = app::disks::diagnostics;
  diagnostics::appendToDiagnosticLog("\n\nKernel Extensions: \n");
  // With no dictionary, only the heading is written.
  if (!infos) return;
  // The dictionary's keys are already in ascending order.
  for (const auto& [identifier, value] : *infos) {
    // Case-insensitive: any identifier that contains "com.apple", in any case, is skipped.
    if (lowercased(identifier).find("com.apple") != std::string::npos) continue;
    const auto* info = value.dictionary();
    if (!info) continue;
    std::string version;
    if (const auto found = info->find("CFBundleVersion"); found != info->end()) {
      const auto& v = found->second;
      // A non-string version is written in its description form; a module without CFBundleVersion
      // gets an empty version, e.g. "x.y , \n".
      version = v.string() ? *v.string() : v.description();
    }
    diagnostics::appendToDiagnosticLog(identifier + " , " + version + " \n");
    app::console::debugLine(identifier + " , " + version);
  }
}

void AppDelegate::terminate(int status) { options_.terminator(status); }

std::shared_ptr<app::disks::DiskController> AppDelegate::diskController() const {
  // Calls the factory on each use; the result can be null, and each caller checks it.
  return options_.diskController();
}

void AppDelegate::mainScreenDidLoad() {
  auto controller = diskController();
  if (!controller) return;
  // Set on every call, while the catch-up below runs only on the first.
  controller->setDelegateAppLaunch(launchHandle_);
  if (mainScreenLoaded_) return;
  mainScreenLoaded_ = true;
  for (const auto& disk : controller->knownDisks()) {
    {
      std::lock_guard lock(reportedMutex_);
      // A disk already reported through diskAppearedAtAppLoad is skipped here; a disk taken here
      // is stamped with the time so the report that follows it can be recognised.
      if (!reported_.insert(disk->identityKey()).second) continue;
      caughtUp_[disk->identityKey()] = std::chrono::steady_clock::now();
    }
    remountAtLoad(disk);
  }
}

void AppDelegate::diskAppearedAtAppLoad(const app::disks::DiskPtr& disk) {
  {
    std::lock_guard lock(reportedMutex_);
    // A report that was on its way while the first load took the disk
    // itself comes within moments; a disk that comes back later is new.
    auto caught = caughtUp_.find(disk->identityKey());
    if (caught != caughtUp_.end()) {
      // Example: taken at t=0, a report at t=0.5 s is dropped; at t=3 s, or after the entry has
      // been used, it counts as a new appearance and is remounted.
      const bool sameAppearance =
          std::chrono::steady_clock::now() - caught->second < std::chrono::seconds(2);
      // The entry is used once, so any later report of the same disk remounts it.
      caughtUp_.erase(caught);
      if (sameAppearance) return;
    }
    reported_.insert(disk->identityKey());
  }
  remountAtLoad(disk);
}

void AppDelegate::remountAtLoad(const app::disks::DiskPtr& disk) {
  app::console::debugLine("diskAppearedAtAppLoad:" + disk->bsdName().value_or("BSDNAME"));
  // Only NTFS volumes that are visible are remounted and counted.
  if (!disk->isNTFS() || !disk->isVisible()) return;
  // The turn is waited for without holding the delegate: the wait may last
  // the whole remount wait.
  std::weak_ptr<AppDelegate> weak = launchHandle_;
  // The semaphore and the disk are captured by value, so they outlive the delegate; the queue can
  // run this after the delegate is gone.
  queue_->async([weak, semaphore = semaphore_, wait = options_.remountWait, disk] {
    // With one slot, remounts run one after another; a volume whose turn does not come within
    // remountWait (10 s by default) is skipped.
    if (!semaphore->wait(wait)) {
      app::console::debugLine("remount skipped:" + disk->bsdName().value_or("BSDNAME"));
      return;
    }
    if (auto self = weak.lock()) {
      self->remountDiskAtStartup(disk);
    } else {
      // The delegate is gone: the slot taken is given back so the next volume's wait is not
      // blocked.
      semaphore->signal();
    }
  });
  app::helperclient::disk_events::trackEvent("Disk_Detected", {{"type", "NTFS"}});
}

void AppDelegate::remountDiskAtStartup(const app::disks::DiskPtr& disk) {
  auto controller = diskController();
  if (!controller) {
    // Each way this chain can stop early gives the slot back; on success handleStartupMountResult
    // does.
    semaphore_->signal();
    return;
  }
  std::weak_ptr<AppDelegate> weak = launchHandle_;
  // Through the application's request gate, like the screens' requests: the
  // controller answers one unmount (and one mount) at a time.
  runThroughGate(ui::DiskRequestGate::Kind::Unmount, disk,
                 [controller, weak, disk, semaphore = semaphore_](auto release) {
                   controller->unmountDisk(
                       disk, [weak, disk, semaphore, release](const app::disks::DiskResult&) {
                         // The gate is released before the mount is started, so the mount's own
                         // gate request is not held up by this unmount.
                         release();
                         if (auto self = weak.lock()) {
                           // The mount follows whatever the unmount's result was.
                           self->mountAfterStartupUnmount(disk);
                         } else {
                           semaphore->signal();
                         }
                       });
                 });
}

void AppDelegate::runThroughGate(ui::DiskRequestGate::Kind kind, const app::disks::DiskPtr& disk,
                                 ui::DiskRequestGate::Start start) {
  // Only the identity key goes to the gate, and the gate is used on the main queue alone.
  dispatch::mainQueue()->async([kind, key = disk->identityKey(), start = std::move(start)] {
    ui::DiskRequestGate::shared().run(kind, key, start);
  });
}

void AppDelegate::mountAfterStartupUnmount(const app::disks::DiskPtr& disk) {
  std::weak_ptr<AppDelegate> weak = launchHandle_;
  auto semaphore = semaphore_;
  auto controller = diskController();
  if (!controller) {
    semaphore->signal();
    return;
  }
  runThroughGate(
      ui::DiskRequestGate::Kind::Mount, disk, [controller, weak, disk, semaphore](auto release) {
        controller->mountDisk(
            disk, [weak, disk, semaphore, release](const app::disks::DiskResult& result) {
              release();
              if (auto self = weak.lock()) {
                self->handleStartupMountResult(disk, result);
              } else {
                semaphore->signal();
              }
            });
      });
}

void AppDelegate::handleStartupMountResult(const app::disks::DiskPtr& disk,
                                           const app::disks::DiskResult& result) {
  namespace events = app::helperclient::disk_events;
  // 1.
  semaphore_->signal();
  std::weak_ptr<bool> alive = alive_;
  // A failed mount whose volume is still at its recorded path counts as mounted.
  const bool mounted = result.ok() || stillMountedWhereItWas(*disk);
  if (!result.ok() && mounted) {
    app::console::debugLine("still mounted:" + disk->bsdName().value_or("BSDNAME"));
  }
  if (mounted) {
    // 2.
    dispatch::mainQueue()->async([this, alive] {
      if (alive.lock()) startupMountSucceeded();
    });
  } else {
    // 3. The failure's reason goes to the diagnostic log with the kernel's
    // messages.
    events::trackEvent("Startup_Mount_Result", {{"succeed", "no"}});
    if (const auto& error = result.error()) {
      app::disks::diagnostics::appendToDiagnosticLog("\n\nMount Error: \n" +
                                                     error->localizedDescription() + "\n");
    }
    if (auto controller = diskController()) {
      controller->connectToHelperTool();
      // The kernel's mount log is fetched and the failure window waits for it; no failure window
      // opens when there is no controller.
      controller->getLatestDiskMountLogs(
          [this, alive, disk](const app::helperclient::MountLogResult& log) {
            dispatch::mainQueue()->async([this, alive, disk, log] {
              if (alive.lock()) showStartupMountFailure(log, disk);
            });
          });
    }
  }
  // 4.
  const auto name = disk->volumeName();
  // Posted for mounted and failed volumes alike, with the BSD name or no object, whenever the
  // volume has no name or an empty one.
  if (!name || name->empty()) {
    const auto bsdName = disk->bsdName();
    fd::NotificationCenter::defaultCenter().post(
        names::kAppStartDiskMount,
        bsdName ? std::optional<platform::plist::Value>(*bsdName) : std::nullopt);
  }
}

void AppDelegate::startupMountSucceeded() {
  showPopover();
  app::helperclient::disk_events::trackEvent("Startup_Mount_Result", {{"succeed", "yes"}});
}

void AppDelegate::showStartupMountFailure(const app::helperclient::MountLogResult& log,
                                          const app::disks::DiskPtr& disk) {
  // 1.
  closePopover();
  // 2.
  if (log.ok()) {
    // A log that could not be fetched is skipped; the alert or the window still follows.
    app::disks::diagnostics::appendToDiagnosticLog("\n\nKernel Message: \n" + log.value() + "\n");
    app::console::debugLine(log.value());
  }
  // 3.
  if (const auto kind = disk->volumeKind()) {
    const auto lower = lowercased(*kind);
    // A volume type other than "ntfs" or "velto_ntfs", in any case, gets the other-driver alert
    // instead; a volume with no known type goes on to the mount-failed window.
    if (lower != "ntfs" && lower != "velto_ntfs") {
      QWUtils::showOtherNTFSDriverAlert();
      return;
    }
  }
  // 4.
  const auto title =
      fd::formatLocalized(localized("DiskOperation.Mount.Failed.Title"), {disk->displayName()});
  MountFailedViewController::shared().show(title, localized("DiskOperation.Mount.Failed"),
                                           "DAMount Error", disk);
}

void AppDelegate::togglePopover(std::optional<appkit::StatusMouseEvent> event) {
  // With no event nothing happens, e.g. when the action runs with no current event.
  if (!event) return;
  if (*event == appkit::StatusMouseEvent::RightMouseUp) {
    showStatusMenu();
    return;
  }
  // An open popover closes; a closed one that already holds the main screen reopens it; a guidance
  // screen or an empty popover is replaced with a fresh main screen.
  if (popover_->isShown()) {
    closePopover();
  } else if (qobject_cast<QWViewController*>(popover_->contentWidget())) {
    showPopover();
  } else {
    showMainViewController();
  }
}

void AppDelegate::showPopover() {
  if (!statusItem_) return;
  // Without a status item there is nothing to anchor the popover to, so nothing opens.
  popover_->show(statusItem_.get(), appkit::RectEdge::MaxY);
  if (auto* window = popover_->window()) {
    window->raise();
    // Raised and activated so the popover takes focus from whichever application had it.
    window->activateWindow();
  }
}

void AppDelegate::closePopover() {
  // Windows that belong to the popover's screen close with it.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Only visible windows that set the "closesWithPopover" property are closed.
    if (window->property("closesWithPopover").toBool() && window->isVisible()) window->close();
  }
  if (popover_->isShown()) popover_->close();
}

void AppDelegate::showStatusMenu() {
  closePopover();
  if (!statusItem_) return;
  // The menu is attached only for this click and removed afterwards.
  statusItem_->setMenu(statusMenu());
  statusItem_->performClick();
  statusItem_->setMenu(nullptr);
}

void AppDelegate::showMainViewController() {
  std::weak_ptr<bool> alive = alive_;
  dispatch::mainQueue()->async([this, alive] {
    // Runs a turn later, so the click that asked for it has finished; with no main-screen factory
    // nothing is shown.
    if (!alive.lock() || !options_.mainScreen) return;
    presentInNewPopover(options_.mainScreen);
  });
}

void AppDelegate::presentInNewPopover(const ScreenFactory& factory) {
  // The popover given up may hold what asked for this (a guidance screen's
  // button, a screen whose alert is open): it goes once that has returned.
  appkit::Popover::releaseLater(std::exchange(popover_, std::make_unique<appkit::Popover>()));
  // The factory is called each time, so each new popover gets a screen of its own.
  popover_->setContentWidget(factory());
  showPopover();
}

void AppDelegate::setLaunchAtLogin(bool enabled) {
  // The message reports the requested change and whether it worked.
  const bool done = fd::setLoginItemEnabled(names::kLoginItemBundleIdentifier, enabled);
  if (enabled) {
    app::console::plainLine(done ? "succeed to add login item" : "failed to add login item");
  } else {
    app::console::plainLine(done ? "succeed to remove login item" : "failed to remove login item");
  }
}

bool AppDelegate::isArm64(const std::function<int(struct utsname*)>& unameFunction) {
  struct utsname name {};
  if (unameFunction(&name) != 0) return false;
  // The whole fixed-size field is copied, NUL padding included, e.g. "arm64" followed by NULs.
  std::string machine(name.machine, sizeof(name.machine));
  auto isControl = [](unsigned char c) { return std::iscntrl(c) != 0; };
  // NULs count as control characters, so the padding is trimmed here, e.g. down to "arm64".
  while (!machine.empty() && isControl(static_cast<unsigned char>(machine.back()))) {
    machine.pop_back();
  }
  // Leading control characters are trimmed as well; only an exact match of the trimmed text
  // counts.
  machine.erase(machine.begin(), std::find_if(machine.begin(), machine.end(), [&](char c) {
                  return !isControl(static_cast<unsigned char>(c));
                }));
  return machine == "arm64" || machine == "aarch64";
}
