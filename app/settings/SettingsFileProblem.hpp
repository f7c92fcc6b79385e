// What went wrong with the settings file when the settings were read, as a
// value the interface can tell the user about. The settings themselves never
// fail (a missing or unusable value reads as its default); this is only the
// report of why the settings started empty.
#pragma once

#include <optional>
#include <string>

namespace platform::foundation {
class UserDefaults;
}

namespace app::settings {

struct SettingsFileProblem {
  enum class Kind {
    // The file was damaged: it was set aside (keptCopy) when that was
    // possible, and the defaults are used.
    Reset,
    // The file could not be read at all (no permission, an I/O error, not a
    // regular file): it is left where it is and the defaults are used.
    Unreadable,
  };
  Kind kind = Kind::Reset;
  std::string file;                     // the settings file
  std::optional<std::string> keptCopy;  // Reset: where the damaged file is kept now
  std::string reason;                   // what was wrong, in the system's words
  bool changesSaved = true;             // false: changes stay in memory only

  bool operator==(const SettingsFileProblem&) const = default;
};

// The problem `defaults` met when its file was read; none when the file was
// fine or absent.
std::optional<SettingsFileProblem> settingsFileProblem(
    const platform::foundation::UserDefaults& defaults);

// The problem of the standard user defaults, told once: the first call
// answers it, every later call for the same settings answers none.
std::optional<SettingsFileProblem> takeSettingsFileProblem();

}  // namespace app::settings
