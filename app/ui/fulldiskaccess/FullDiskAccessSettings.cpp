#include "app/ui/fulldiskaccess/FullDiskAccessSettings.hpp"

#include "app/ui/utils/ServiceSettings.hpp"

namespace fulldiskaccess_settings {

bool isHttpsUrl(std::string_view text) { return service_settings::isHttpsUrl(text); }

std::optional<std::string> helpUrl() { return service_settings::httpsUrl(kHelpUrl); }

std::optional<std::string> windowName() { return service_settings::infoText(kWindowName); }

}  // namespace fulldiskaccess_settings
