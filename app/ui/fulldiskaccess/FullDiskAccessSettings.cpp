#include "app/ui/fulldiskaccess/FullDiskAccessSettings.hpp"

#include <algorithm>

#include "platform/foundation/Bundle.hpp"

namespace fulldiskaccess_settings {

namespace {

std::optional<std::string> infoText(std::string_view key) {
  auto bundle = platform::foundation::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  auto value = bundle->objectForInfoDictionaryKey(key);
  if (!value || !value->string() || value->string()->empty()) return std::nullopt;
  return *value->string();
}

}  // namespace

bool isHttpsUrl(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (text.size() <= kScheme.size() || text.substr(0, kScheme.size()) != kScheme) return false;
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return false;
  }
  std::string_view rest = text.substr(kScheme.size());
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return !host.empty() && host.find('@') == std::string_view::npos && host.front() != ':';
}

std::optional<std::string> helpUrl() {
  auto text = infoText(kHelpUrl);
  if (!text || !isHttpsUrl(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> windowName() { return infoText(kWindowName); }

}  // namespace fulldiskaccess_settings
