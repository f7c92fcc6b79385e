// The two Info.plist settings of the Full Disk Access prompt. Both are empty
// by default, which means not configured:
// - FULL_DISK_ACCESS_HELP_URL: the https page that explains how to let the
//   helper reach disks (what the grant button opens); anything but an https
//   address with a host reads as not configured;
// - FULL_DISK_ACCESS_WINDOW_NAME: the exact title of the window the prompt
//   watches after the grant button, to keep its instructions panel under it;
//   without one the prompt watches nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fulldiskaccess_settings {

inline constexpr std::string_view kHelpUrl = "FULL_DISK_ACCESS_HELP_URL";
inline constexpr std::string_view kWindowName = "FULL_DISK_ACCESS_WINDOW_NAME";

std::optional<std::string> helpUrl();
std::optional<std::string> windowName();

// An https URL with a host, no blanks or control characters (the check alone).
bool isHttpsUrl(std::string_view text);

}  // namespace fulldiskaccess_settings
