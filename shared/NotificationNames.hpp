// The notification names that the application and the login item declare,
// in their order. Only "killLauncher" crosses between the two programs (as a
// distributed notification); the others are posted inside the application.
#pragma once

#include <array>
#include <string_view>

namespace shared::notifications {

inline constexpr std::string_view diskAppeared = "diskAppearedNotification";
inline constexpr std::string_view diskDisappeared = "diskDisappearedNotification";
inline constexpr std::string_view appStartDiskMount = "appStartDiskMountNotification";
inline constexpr std::string_view appShowFullDiskAccess = "appShowFullDiskAccessNotification";
inline constexpr std::string_view diskEject = "diskEjectNotification";
inline constexpr std::string_view killLauncher = "killLauncher";
inline constexpr std::string_view diskMountStatusChanged = "diskMountStatusChanged";
inline constexpr std::string_view fixDiskWhenMountFailed = "fixDiskWhenMountFailedNotification";

inline constexpr std::array<std::string_view, 8> all = {
    diskAppeared, diskDisappeared, appStartDiskMount,      appShowFullDiskAccess,
    diskEject,    killLauncher,    diskMountStatusChanged, fixDiskWhenMountFailed};

}  // namespace shared::notifications

namespace shared {
// Bundle identifiers of the application and of its login item.
inline constexpr std::string_view mainBundleIdentifier = "com.velto.mac.utility.website.ntfs";
inline constexpr std::string_view loginItemBundleIdentifier =
    "com.velto.mac.utility.website.ntfs-LoginItem";
}  // namespace shared
