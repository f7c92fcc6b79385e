// The two property lists embedded in the helper's executable, each in a
// section of its own: "__launchd_plist" (the job that starts the helper) and
// "__info_plist" (its information property list).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace helper {

inline constexpr const char* kLaunchdPlistSection = "__launchd_plist";
inline constexpr const char* kInfoPlistSection = "__info_plist";

std::string_view embeddedLaunchdPlist();
std::string_view embeddedInfoPlist();

// CFBundleVersion of the embedded information property list.
std::optional<std::string> embeddedBundleVersion();

}  // namespace helper
