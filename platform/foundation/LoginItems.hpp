// The stand-in for ServiceManagement's SMLoginItemSetEnabled: XDG autostart.
// Enabling writes $XDG_CONFIG_HOME/autostart/<identifier>.desktop whose Exec
// runs the login item found in the main bundle's Contents/Library/LoginItems;
// disabling removes that file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::foundation {

// True when the login item is now registered (enabled) or not registered
// (disabled). False, with a line on standard error, when the identifier is no
// plain name, the login item is not in the bundle, or the file could not be
// written or removed. The file is written atomically.
bool setLoginItemEnabled(std::string_view identifier, bool enabled);

// $XDG_CONFIG_HOME/autostart ($HOME/.config/autostart when unset or relative).
std::filesystem::path autostartDirectory();

// The autostart entry that registers the login item `identifier`:
// autostartDirectory()/<identifier>.desktop.
std::filesystem::path autostartEntry(std::string_view identifier);

// One argument of an Exec line as the Desktop Entry rules want it: in double
// quotes with ", `, $ and \ escaped, then the string-value escapes (\\, \n,
// \t, \r) applied and % doubled.
std::string desktopEntryExecArgument(std::string_view argument);

}  // namespace platform::foundation
