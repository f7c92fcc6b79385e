// What a screen may ask of the application: close or show the popover,
// present a screen in a new popover, drop the status menu down, register the
// login item, ask about the processor, end the process, and reach the disk
// controller the screens share. The application's delegate implements it and
// registers itself as the current shell; the screens see only this
// interface, never the application's folder. Main thread only.
#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace app::disks {
class DiskController;
}

namespace ui {

class ApplicationShell {
 public:
  // What makes a fresh screen for a new popover.
  using ScreenFactory = std::function<std::unique_ptr<QWidget>()>;

  virtual ~ApplicationShell();

  // The running application's shell; nullptr when there is none (a screen
  // shown alone, in a test).
  static ApplicationShell* current();

  virtual void showPopover() = 0;
  // Closes the popover and the windows that close with it.
  virtual void closePopover() = 0;
  virtual void showStatusMenu() = 0;
  // Replaces the popover by a new one holding what `factory` makes, and
  // shows it.
  virtual void presentInNewPopover(const ScreenFactory& factory) = 0;
  virtual void setLaunchAtLogin(bool enabled) = 0;
  virtual bool machineIsArm64() const = 0;
  // Ends the process with `status`.
  virtual void terminate(int status) = 0;
  virtual std::shared_ptr<app::disks::DiskController> diskController() const = 0;

 protected:
  // The implementation registers itself while it lives; a shell that is
  // destroyed while current unregisters itself.
  static void setCurrent(ApplicationShell* shell);
};

// The current shell's calls that a screen makes most; each does nothing when
// there is no shell.
void closePopover();
void showPopover();

}  // namespace ui
