// The application delegate: the launch sequence, the status item with its
// popover and status menu, launch at login and the processor check. One
// instance, made by main; other screens reach it through current(). Main
// thread only, except where a function says otherwise.
#pragma once

#include <sys/utsname.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/helperclient/KextInstallStateDetectable.hpp"
#include "platform/appkit/Popover.hpp"
#include "platform/appkit/StatusItem.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "shared/KernelInstallState.hpp"

class QMenu;
class QWidget;
class QWMenuBarController;

class AppDelegate : public app::helperclient::KextInstallStateDetectable {
 public:
  // What makes a fresh screen for a new popover.
  using ScreenFactory = std::function<std::unique_ptr<QWidget>()>;
  // What runs once the driver's state is known (on the main thread).
  using InstallStateHandler = std::function<void(AppDelegate&, shared::KernelInstallState)>;

  struct Options {
    appkit::StatusItem::Host statusHost = appkit::StatusItem::Host::Automatic;
    // Connections to the helper (tests script them).
    app::helperclient::HelperConnectionFactory helperConnections =
        app::helperclient::xpcHelperConnectionFactory();
    // The main screen for the popover.
    ScreenFactory mainScreen;
    // handleKextInstallState; by default it only notes the state.
    InstallStateHandler installStateHandler;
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
  void showPopover();
  void closePopover();
  void showStatusMenu();
  // On a later turn of the main queue: a fresh main screen in a new popover.
  void showMainViewController();
  void presentInNewPopover(const ScreenFactory& factory);

  // Registers or unregisters the login item (XDG autostart) and says which
  // it did and whether that worked.
  void setLaunchAtLogin(bool enabled);

  // Whether the machine field of uname reads "arm64"; `uname` is injectable.
  static bool isArm64(const std::function<int(struct utsname*)>& unameFunction = ::uname);

  appkit::StatusItem* statusItem() const { return statusItem_.get(); }
  appkit::Popover& popover() const { return *popover_; }
  QMenu* statusMenu() const;
  QWMenuBarController* menuBarController() const { return menuBar_.get(); }
  // The state the helper reported at launch; none until it did.
  std::optional<shared::KernelInstallState> kernelInstallState() const { return installState_; }

  // Serialises the start-up remounts; they run on `queue`.
  const std::shared_ptr<platform::dispatch::Semaphore>& semaphore() const { return semaphore_; }
  const platform::dispatch::QueuePtr& queue() const { return queue_; }

 private:
  void setupStatusItem();
  void handleKextInstallState(shared::KernelInstallState state);

  Options options_;
  std::unique_ptr<appkit::StatusItem> statusItem_;
  std::unique_ptr<appkit::Popover> popover_;
  std::unique_ptr<QWMenuBarController> menuBar_;
  std::shared_ptr<platform::dispatch::Semaphore> semaphore_;
  platform::dispatch::QueuePtr queue_;
  std::optional<shared::KernelInstallState> installState_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
