// The Info.plist settings that name the maker's services: the two editions of
// the web site with their article identifiers, the first-launch and feedback
// endpoints' hosts and the support mailbox. An empty or malformed setting
// reads as not configured; nothing is ever sent to a made-up host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service_settings {

inline constexpr std::string_view kWebSiteHost = "WEB_SITE_HOST";
inline constexpr std::string_view kWebSiteHostCN = "WEB_SITE_HOST_CN";
inline constexpr std::string_view kTutorialArticle = "TUTORIAL_ARTICLE_ID";
inline constexpr std::string_view kTutorialArticleCN = "TUTORIAL_ARTICLE_ID_CN";
inline constexpr std::string_view kRepairTutorialArticle = "REPAIR_TUTORIAL_ARTICLE_ID";
inline constexpr std::string_view kRepairTutorialArticleCN = "REPAIR_TUTORIAL_ARTICLE_ID_CN";
inline constexpr std::string_view kFirstLaunchHost = "FIRST_LAUNCH_ENDPOINT_HOST";
inline constexpr std::string_view kFeedbackHost = "FEEDBACK_ENDPOINT_HOST";
inline constexpr std::string_view kSupportMailbox = "SUPPORT_MAILBOX";
inline constexpr std::string_view kSecurityHelpUrl = "SECURITY_HELP_URL";

// The text under `key` in the main bundle's Info.plist; none when absent,
// empty or not text.
std::optional<std::string> infoText(std::string_view key);

// The host (a DNS name or address, with an optional ":port") under `key` in
// the main bundle's Info.plist; none when absent, empty or not a plain host.
std::optional<std::string> host(std::string_view key);
// The article identifier (24 hexadecimal digits) under `key`; none otherwise.
std::optional<std::string> articleIdentifier(std::string_view key);
// The support mailbox (local@domain, no blanks, no leading "-"); none otherwise.
std::optional<std::string> mailbox();

// The help page on letting the driver's kernel module load (HelpPages.hpp):
// the bundled page when the setting is empty or names a page under the
// bundle's Resources, an https address as it is; none otherwise.
std::optional<std::string> securityHelpUrl();
// The checks alone (tests).
bool isPlainHost(std::string_view text);
bool isArticleIdentifier(std::string_view text);
bool isPlainMailbox(std::string_view text);
bool isHttpsUrl(std::string_view text);

}  // namespace service_settings
