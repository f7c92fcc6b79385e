// The notification names that the application and the login item declare, in
// the order both declare them. Only "killLauncher" crosses between the two
// programs (a distributed notification whose object is the application's
// bundle identifier); the others are posted and observed inside the
// application, and some by nobody at all.
#pragma once

namespace notification_names {

inline constexpr const char* kDiskAppeared = "diskAppearedNotification";
inline constexpr const char* kDiskDisappeared = "diskDisappearedNotification";
inline constexpr const char* kAppStartDiskMount = "appStartDiskMountNotification";
inline constexpr const char* kAppShowFullDiskAccess = "appShowFullDiskAccessNotification";
inline constexpr const char* kDiskEject = "diskEjectNotification";
inline constexpr const char* kKillLauncher = "killLauncher";
inline constexpr const char* kDiskMountStatusChanged = "diskMountStatusChanged";
inline constexpr const char* kFixDiskWhenMountFailed = "fixDiskWhenMountFailedNotification";

// The bundle identifiers of the two programs.
inline constexpr const char* kMainBundleIdentifier = "com.velto.mac.utility.website.ntfs";
inline constexpr const char* kLoginItemBundleIdentifier =
    "com.velto.mac.utility.website.ntfs-LoginItem";

}  // namespace notification_names
