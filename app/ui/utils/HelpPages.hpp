// The application's help pages. The bundle carries its own, written for
// Linux, under Resources/help; a setting or link text names a page either
// relative to the bundle's Resources folder ("help/mount-failed.html", with
// an optional "#fragment") or as an https address. The relative form becomes
// a file: URL of the page in the running bundle, found when it is asked for,
// so the build tree's bundle and the installed one each open their own copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace help_pages {

// The bundled pages the application opens by default.
inline constexpr std::string_view kFuseModule = "help/fuse-module.html";
inline constexpr std::string_view kDiskAccess = "help/disk-access.html";
inline constexpr std::string_view kMountFailed = "help/mount-failed.html";
inline constexpr std::string_view kOtherNtfsDriver = "help/other-ntfs-driver.html";
inline constexpr std::string_view kSigningKeys = "help/signing-keys.html";

// The address to open for `configured` (`fallback` when it is empty): an
// https address with a host as it is; a relative page as the file: URL of
// that regular file in the main bundle's Resources folder. None for anything
// else: another scheme, an absolute path, a page that leaves the Resources
// folder (".." or a link out of it) or does not exist.
std::optional<std::string> url(std::string_view configured, std::string_view fallback = {});

}  // namespace help_pages
