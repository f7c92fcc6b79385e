// The text of a KextConfigurationError: the error has no localised text of
// its own, so its description is the generic one built from domain and code.
#include "app/helperclient/KextConfigurationError.hpp"

namespace app::helperclient {

const std::string& KextConfigurationError::domain() {
  static const std::string name = "Quellon_Pro.KextConfigurationError";
  return name;
}

std::string KextConfigurationError::localizedDescription() const {
  std::string text = "The operation couldn\u2019t be completed. (" + domain() + " error " +
                     std::to_string(code()) + ".)";
  if (message_) text += " " + *message_;
  return text;
}

}  // namespace app::helperclient
