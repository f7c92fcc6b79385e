// Tells the user, once, that the application started from the default
// settings because the settings file could not be used: a damaged file (and
// the copy of it kept aside), or one that cannot be read (left in place).
#pragma once

#include "app/settings/SettingsFileProblem.hpp"
#include "platform/appkit/Alert.hpp"

namespace ui {

// The alert that tells of `problem`.
appkit::Alert settingsFileProblemAlert(const app::settings::SettingsFileProblem& problem);

// Shows that alert for the standard settings' problem, the first time only;
// nothing when there is nothing to tell. Main thread.
void tellSettingsFileProblem();

}  // namespace ui
