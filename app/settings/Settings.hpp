// Typed readers of the standard user defaults. A missing value, or one of
// another type, gives the caller's default; nothing is ever written.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/settings/SettingsKeys.hpp"

namespace app::settings {

class QWDefaults {
 public:
  QWDefaults() = delete;

  // The Boolean under `key` (only a Boolean counts: a number or a string
  // under the key gives the default).
  static bool boolean(std::string_view key, bool defaultValue);
  static bool boolean(const settings::BoolKey& key) { return boolean(key.key, key.defaultValue); }
  // The integer under `key` (an integer, or a real without a fraction).
  static std::int64_t integer(std::string_view key, std::int64_t defaultValue);
};

// The same readers under the second name the rest of the application uses.
class QWSettings : public QWDefaults {
 public:
  QWSettings() = delete;
};

}  // namespace app::settings
