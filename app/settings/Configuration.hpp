// Reads the installation paths that the application's Info.plist records
// (see settings:: in SettingsKeys.hpp for the keys).
#pragma once

#include <string>
#include <string_view>

#include "platform/core/Result.hpp"
#include "platform/foundation/Bundle.hpp"

namespace app::settings {

// An enumeration without cases in the original design: only a namespace for
// value(for:) and its error kinds.
struct Configuration {
  Configuration() = delete;

  // The kinds of failure; the platform::Error of a failed value() carries
  // one of them as its code (see errorOf).
  enum class Error {
    missingKey = 1,    // the key is absent from the Info.plist
    invalidValue = 2,  // the value cannot be given as a string
  };

  // The string under `key` in the main bundle's Info.plist, used unchanged.
  static platform::Result<std::string> value(std::string_view key);
  // The same, from the given bundle.
  static platform::Result<std::string> value(std::string_view key,
                                             const platform::foundation::Bundle& bundle);

  // The kind of a failure that value() returned.
  static Error errorOf(const platform::Error& error);
};

}  // namespace app::settings
