#include "app/ui/app/AppDelegate.hpp"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <string>

#include "app/console/Console.hpp"
#include "app/helperclient/DiskOperationEvents.hpp"
#include "app/settings/Settings.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "app/ui/menu/QWMenuBarController.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/appkit/NamedImage.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/LoginItems.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/SessionBus.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/telemetry/Telemetry.hpp"
#include "shared/NotificationNames.hpp"

namespace fd = platform::foundation;
namespace dispatch = platform::dispatch;
namespace names = notification_names;

namespace {

AppDelegate* currentDelegate = nullptr;

// The status item's picture, the bundle's image "status_icon".
QIcon statusIcon() { return appkit::namedImage("status_icon").value_or(QIcon()); }

}  // namespace

AppDelegate::AppDelegate(Options options)
    : XPNConnectable(options.helperConnections),
      options_(std::move(options)),
      popover_(std::make_unique<appkit::Popover>()),
      semaphore_(std::make_shared<dispatch::Semaphore>(1)),
      queue_(dispatch::globalQueue()) {
  currentDelegate = this;
}

AppDelegate::~AppDelegate() {
  *alive_ = false;
  if (currentDelegate == this) currentDelegate = nullptr;
}

AppDelegate* AppDelegate::current() { return currentDelegate; }

QMenu* AppDelegate::statusMenu() const { return menuBar_ ? menuBar_->menu() : nullptr; }

void AppDelegate::applicationDidFinishLaunching() {
  auto defaults = fd::UserDefaults::standardUserDefaults();
  // 1.
  setupStatusItem();
  // 2. The installation identifier, made once.
  if (!defaults->stringForKey(app::settings::kUUID)) {
    defaults->setObject(app::settings::kUUID, fd::randomUuidString());
    (void)defaults->synchronize();
  }
  // 3. Telemetry, with the secret the Info.plist gives.
  namespace tm = platform::telemetry;
  tm::AppCenter::setUserId(defaults->stringForKey(app::settings::kUUID));
  const auto locale = fd::Locale::current();
  tm::AppCenter::setCountryCode(
      locale.languageCode.empty() ? std::nullopt : std::optional<std::string>(locale.languageCode));
  std::string secret;
  if (auto bundle = fd::Bundle::mainBundle()) {
    auto value = bundle->objectForInfoDictionaryKey(tm::kAppSecretInfoKey);
    if (value && value->string()) secret = *value->string();
  }
  if (!tm::AppCenter::isConfigured()) {
    auto started = tm::AppCenter::start(secret, {tm::Service::Analytics, tm::Service::Crashes});
    if (!started.ok()) app::console::debugLine("telemetry not started: " + started.error().message);
  }
  // 4.
  app::helperclient::disk_events::trackEvent("APP_Launch", {});
  // 5. and 6. The login item steps aside once the application runs.
  if (fd::runningApplicationCount(names::kLoginItemBundleIdentifier) > 0) {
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
  detectKextInstallState([this, alive](shared::KernelInstallState state) {
    dispatch::mainQueue()->async([this, alive, state] {
      if (alive.lock()) handleKextInstallState(state);
    });
  });
}

void AppDelegate::setupStatusItem() {
  auto defaults = fd::UserDefaults::standardUserDefaults();
  defaults->setInteger(app::settings::kStatusItemPreferredPosition,
                       app::settings::kStatusItemPreferredPositionValue);
  (void)defaults->synchronize();

  menuBar_ = std::make_unique<QWMenuBarController>();
  statusItem_ = std::make_unique<appkit::StatusItem>(options_.statusHost);
  statusItem_->setImage(statusIcon());
  statusItem_->setToolTip(QString::fromStdString(QWUtils::appName()));
  statusItem_->setAction([this](appkit::StatusMouseEvent event) { togglePopover(event); });
}

void AppDelegate::handleKextInstallState(shared::KernelInstallState state) {
  installState_ = state;
  if (options_.installStateHandler) {
    options_.installStateHandler(*this, state);
    return;
  }
  app::console::debugLine("driver state " + std::to_string(static_cast<unsigned>(state)));
}

void AppDelegate::togglePopover(std::optional<appkit::StatusMouseEvent> event) {
  if (!event) return;
  if (*event == appkit::StatusMouseEvent::RightMouseUp) {
    showStatusMenu();
    return;
  }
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
  popover_->show(statusItem_.get(), appkit::RectEdge::MaxY);
  if (auto* window = popover_->window()) {
    window->raise();
    window->activateWindow();
  }
}

void AppDelegate::closePopover() {
  // Windows that belong to the popover's screen close with it.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->property("closesWithPopover").toBool() && window->isVisible()) window->close();
  }
  if (popover_->isShown()) popover_->close();
}

void AppDelegate::showStatusMenu() {
  closePopover();
  if (!statusItem_) return;
  statusItem_->setMenu(statusMenu());
  statusItem_->performClick();
  statusItem_->setMenu(nullptr);
}

void AppDelegate::showMainViewController() {
  std::weak_ptr<bool> alive = alive_;
  dispatch::mainQueue()->async([this, alive] {
    if (!alive.lock() || !options_.mainScreen) return;
    presentInNewPopover(options_.mainScreen);
  });
}

void AppDelegate::presentInNewPopover(const ScreenFactory& factory) {
  if (popover_->isShown()) popover_->close();
  popover_ = std::make_unique<appkit::Popover>();
  popover_->setContentWidget(factory());
  showPopover();
}

void AppDelegate::setLaunchAtLogin(bool enabled) {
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
  std::string machine(name.machine, sizeof(name.machine));
  auto isControl = [](unsigned char c) { return std::iscntrl(c) != 0; };
  while (!machine.empty() && isControl(static_cast<unsigned char>(machine.back()))) {
    machine.pop_back();
  }
  machine.erase(machine.begin(), std::find_if(machine.begin(), machine.end(), [&](char c) {
                  return !isControl(static_cast<unsigned char>(c));
                }));
  return machine == "arm64";
}
