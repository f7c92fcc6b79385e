#include "app/ui/fulldiskaccess/FullDiskAccessSettings.hpp"

#include "app/ui/utils/HelpPages.hpp"
#include "app/ui/utils/ServiceSettings.hpp"

namespace fulldiskaccess_settings {

std::optional<std::string> helpUrl() {
  return help_pages::url(service_settings::infoText(kHelpUrl).value_or(""),
                         help_pages::kDiskAccess);
}

std::optional<std::string> windowName() { return service_settings::infoText(kWindowName); }

}  // namespace fulldiskaccess_settings
