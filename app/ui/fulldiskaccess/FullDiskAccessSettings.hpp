// The two Info.plist settings of the Full Disk Access prompt:
// - FULL_DISK_ACCESS_HELP_URL: the page that explains how to let the helper
//   reach disks (what the grant button opens): empty or a page under the
//   bundle's Resources opens the bundled page (help/disk-access.html by
//   default), an https address opens that page; anything else reads as not
//   configured;
// - FULL_DISK_ACCESS_WINDOW_NAME: the title of the window the prompt watches
//   after the grant button, to keep its instructions panel under it (the
//   bundled page's title by default; a browser's name after it still
//   matches); without one the prompt watches nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fulldiskaccess_settings {

inline constexpr std::string_view kHelpUrl = "FULL_DISK_ACCESS_HELP_URL";
inline constexpr std::string_view kWindowName = "FULL_DISK_ACCESS_WINDOW_NAME";

std::optional<std::string> helpUrl();
std::optional<std::string> windowName();

}  // namespace fulldiskaccess_settings
