// Every key of the application's settings (standard user defaults) and of
// its Info.plist, with the defaults that the readers apply.
#pragma once

#include <cstdint>
#include <string_view>

namespace app::settings {

// A Boolean setting and the value it has while nobody has written it.
struct BoolKey {
  std::string_view key;
  bool defaultValue;
};

// ---- user defaults --------------------------------------------------------

// The installation identifier: a random UUID in text form, written once by
// the launch sequence; no default.
inline constexpr std::string_view kUUID = "UUID";
// Whether the login item starts the application at login.
inline constexpr BoolKey kLaunchAtSystemLogin{"LaunchAtSystemLogin", true};
// Whether the driver ignores a hibernated Windows volume (the driver's
// hibernation check is set to the opposite).
inline constexpr BoolKey kIgnoreHibernateFile{"IgnoreHibernateFile", true};
// Set once the first-install event was accepted; the event is sent while false.
inline constexpr BoolKey kHasSendFirstInstallGAEvent{"HasSendFirstInstallGAEvent", false};
// The status item's place in the menu bar: an integer, written at every
// launch before the status item is made.
inline constexpr std::string_view kStatusItemPreferredPosition =
    "NSStatusItem Preferred Position Item-0";
inline constexpr std::int64_t kStatusItemPreferredPositionValue = 300;

// ---- Info.plist: where the NTFS driver and its tools are installed ------------

// The NTFS file-system driver; erase and repair refuse to run when nothing
// exists at this path.
inline constexpr std::string_view kFsInstallPath = "FS_INSTALL_PATH";
// The NTFS format tool that the helper runs for an NTFS erase.
inline constexpr std::string_view kNewNtfsExecutablePath = "NEW_NTFS_EXECUTABLE_PATH";
// The NTFS check tool that the helper runs for a repair.
inline constexpr std::string_view kNtfsCheckerExecutablePath = "NTFS_CHECKER_EXECUTABLE_PATH";
// The driver's kernel side that the helper loads at launch.
inline constexpr std::string_view kKextInstallPath = "KEXT_INSTALL_PATH";

}  // namespace app::settings
