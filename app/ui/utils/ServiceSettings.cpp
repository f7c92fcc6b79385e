/*
 * Reads the maker's service settings from the main bundle's Info.plist and checks their form.
 * infoText fetches the raw text. host, articleIdentifier and mailbox each pass that text through
 * the matching is* check, so callers get either a well-formed value or none. securityHelpUrl
 * passes the setting to help_pages::url with the kernel module's page.
 */
#include "app/ui/utils/ServiceSettings.hpp"

#include <algorithm>
#include <cctype>

#include "app/ui/utils/HelpPages.hpp"
#include "platform/foundation/Bundle.hpp"

namespace service_settings {

std::optional<std::string> infoText(std::string_view key) {
  auto bundle = platform::foundation::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  auto value = bundle->objectForInfoDictionaryKey(key);
  if (!value || !value->string() || value->string()->empty()) return std::nullopt;
  return *value->string();
}

bool isHttpsUrl(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (text.size() <= kScheme.size() || text.substr(0, kScheme.size()) != kScheme) return false;
  // Any space, control character or DEL anywhere in the text rejects it.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return false;
  }
  std::string_view rest = text.substr(kScheme.size());
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // An "@" in the host would carry user information, and a leading ":" means a port with no name.
  return !host.empty() && host.find('@') == std::string_view::npos && host.front() != ':';
}

namespace {

bool isAsciiAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool isPlainHost(std::string_view text) {
  // 253 characters for the name, plus ":" and at most five port digits, as checked below.
  if (text.empty() || text.size() > 253 + 6) return false;
  auto colon = text.find(':');
  // The name is everything before the first colon, or the whole text when there is none. For
  // example, "example.org:8443" gives the name "example.org" and the port "8443". Any later colon
  // lands in the port and fails the digit check.
  std::string_view name = text.substr(0, colon);
  if (name.empty() || name.front() == '-' || name.front() == '.' || name.back() == '.') {
    return false;
  }
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return isAsciiAlnum(c) || c == '-' || c == '.'; })) {
    return false;
  }
  if (colon == std::string_view::npos) return true;
  std::string_view port = text.substr(colon + 1);
  return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

bool isArticleIdentifier(std::string_view text) {
  // Exactly 24 hexadecimal digits, in either case.
  return text.size() == 24 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

bool isPlainMailbox(std::string_view text) {
  auto at = text.find('@');
  // At least one character is needed on each side of the "@". "a@b" passes; "@b" and "a@" fail.
  if (at == std::string_view::npos || at == 0 || at + 1 >= text.size()) return false;
  // A second "@" anywhere after the first one rejects the text.
  if (text.front() == '-' || text.find('@', at + 1) != std::string_view::npos) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"';
  });
}

std::optional<std::string> host(std::string_view key) {
  auto text = infoText(key);
  if (!text || !isPlainHost(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> articleIdentifier(std::string_view key) {
  auto text = infoText(key);
  if (!text || !isArticleIdentifier(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> mailbox() {
  auto text = infoText(kSupportMailbox);
  if (!text || !isPlainMailbox(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> securityHelpUrl() {
  // An absent setting is passed as empty text.
  return help_pages::url(infoText(kSecurityHelpUrl).value_or(""), help_pages::kFuseModule);
}

}  // namespace service_settings
