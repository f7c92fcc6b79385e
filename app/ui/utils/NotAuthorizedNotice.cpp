#include "app/ui/utils/NotAuthorizedNotice.hpp"

#include "app/console/Console.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "app/ui/utils/ServiceSettings.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/appkit/Workspace.hpp"

namespace ui {

namespace {

// The alert both share: the title, `message` and OK.
appkit::Alert notAuthorizedAlert(const char* message) {
  appkit::Alert alert;
  alert.style = appkit::AlertStyle::Informational;
  alert.messageText = localized("Alert.Helper.NotAuthorized.Title").toStdString();
  alert.informativeText = localized(message).toStdString();
  alert.buttons = {localized("DiskOperation.Failed.OK").toStdString()};
  return alert;
}

}  // namespace

void tellNotAuthorized() { (void)notAuthorizedAlert("Alert.Helper.NotAuthorized.Msg").runModal(); }

void tellDriverNotAuthorized() {
  appkit::Alert alert = notAuthorizedAlert("Alert.Driver.NotAuthorized.Msg");
  // The page on the driver's module (what to install, how to load it) stays
  // reachable: the guidance screens are not shown for a refusal.
  const auto page = service_settings::securityHelpUrl();
  if (page) alert.buttons.push_back(localized("MountFailed.CheckInstructions").toStdString());
  if (alert.runModal() != appkit::kAlertSecondButtonReturn || !page) return;
  if (!appkit::openURL(*page)) app::console::debugLine("the driver's help page was not opened");
}

}  // namespace ui
