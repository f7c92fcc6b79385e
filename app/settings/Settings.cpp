/*
 * Reads typed values from the standard user defaults, falling back to the caller's default when
 * the key is absent or its value cannot be read as the asked type.
 */
#include "app/settings/Settings.hpp"

#include "platform/foundation/UserDefaults.hpp"

namespace app::settings {

using platform::foundation::UserDefaults;

bool QWDefaults::boolean(std::string_view key, bool defaultValue) {
  auto object = UserDefaults::standardUserDefaults()->objectForKey(key);
  if (!object) return defaultValue;
  return object->boolean().value_or(defaultValue);
}

std::int64_t QWDefaults::integer(std::string_view key, std::int64_t defaultValue) {
  auto object = UserDefaults::standardUserDefaults()->objectForKey(key);
  // Booleans are refused first, so a stored Boolean gives the default rather than any integer
  // reading of it.
  if (!object || object->isBoolean()) return defaultValue;
  return object->integer().value_or(defaultValue);
}

}  // namespace app::settings
