/*
 * Keeps the registered shell in a file-level pointer and forwards the two common popover calls to
 * it, doing nothing when none is registered.
 */
#include "app/ui/shell/ApplicationShell.hpp"

namespace ui {
namespace {

ApplicationShell* currentShell = nullptr;

}  // namespace

ApplicationShell::~ApplicationShell() {
  // Only the registered shell clears the pointer, so destroying another shell leaves the current
  // one in place.
  if (currentShell == this) currentShell = nullptr;
}

ApplicationShell* ApplicationShell::current() { return currentShell; }

void ApplicationShell::setCurrent(ApplicationShell* shell) { currentShell = shell; }

void closePopover() {
  if (auto* shell = ApplicationShell::current()) shell->closePopover();
}

void showPopover() {
  if (auto* shell = ApplicationShell::current()) shell->showPopover();
}

}  // namespace ui
