// Telling a refused helper request from a failed one.
#include "app/helperclient/HelperRefusal.hpp"

#include <string_view>

namespace app::helperclient {

std::optional<HelperRefusal> refusalOf(const platform::Error& error) {
  const std::string_view name = kAccessDeniedErrorName;
  const std::string_view text = error.message;
  if (text.substr(0, name.size()) != name) return std::nullopt;
  std::string_view reason = text.substr(name.size());
  if (!reason.empty() && reason.front() != ':') return std::nullopt;  // another error's name
  if (!reason.empty()) reason.remove_prefix(1);
  while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
  return HelperRefusal{std::string(reason)};
}

}  // namespace app::helperclient
