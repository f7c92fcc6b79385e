#include "app/ui/utils/NotAuthorizedNotice.hpp"

#include "app/ui/controls/Localizable.hpp"
#include "platform/appkit/Alert.hpp"

namespace ui {

void tellNotAuthorized() {
  appkit::Alert alert;
  alert.style = appkit::AlertStyle::Informational;
  alert.messageText = localized("Alert.Helper.NotAuthorized.Title").toStdString();
  alert.informativeText = localized("Alert.Helper.NotAuthorized.Msg").toStdString();
  alert.buttons = {localized("DiskOperation.Failed.OK").toStdString()};
  (void)alert.runModal();
}

}  // namespace ui
