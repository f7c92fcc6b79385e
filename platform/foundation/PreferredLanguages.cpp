/*
 * Builds the user's language list from the POSIX locale variables, turning each value into a
 * BCP-47 tag with bcp47FromPosixLocale. Duplicates and rejected values are dropped. The first
 * non-empty of LC_ALL, LC_MESSAGES and LANG decides whether the LANGUAGE entries count, and it is
 * added after them. When nothing survives, "en" is the only entry.
 */
#include "platform/foundation/PreferredLanguages.hpp"

#include <algorithm>
#include <cstdlib>

namespace platform::foundation {
namespace {

bool allOf(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isAlpha(c) || (c >= '0' && c <= '9'); }

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

std::string bcp47FromPosixLocale(std::string_view value) {
  // The codeset and modifier go first: "sr_RS@latin" and "sr_RS.UTF-8" both leave "sr_RS".
  std::string_view rest = value.substr(0, value.find_first_of(".@"));
  if (rest == "C" || rest == "POSIX") return {};
  std::string_view language = rest.substr(0, rest.find('_'));
  if (!allOf(language, isAlpha) || language.size() < 2 || language.size() > 3) return {};
  std::string tag;
  // OR with 0x20 lowercases the already checked ASCII letters: "DE" becomes "de".
  for (char c : language) tag += static_cast<char>(c | 0x20);
  if (language.size() < rest.size()) {
    std::string_view region = rest.substr(language.size() + 1);
    if (!allOf(region, isAlnum) || region.size() < 2 || region.size() > 3) return {};
    tag += '-';
    // Region letters are uppercased and digits kept: "pt_br" gives "pt-BR" and "es_419" gives
    // "es-419".
    for (char c : region) tag += static_cast<char>(isAlpha(c) ? (c & ~0x20) : c);
  }
  return tag;
}

std::vector<std::string> preferredLanguages() {
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = env(name);
    if (!locale.empty()) break;
  }
  std::vector<std::string> tags;
  auto add = [&](std::string_view value) {
    std::string tag = bcp47FromPosixLocale(value);
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  };
  std::string localeTag = bcp47FromPosixLocale(locale);
  // An empty tag (C, POSIX, unset or malformed locale) means LANGUAGE is ignored.
  if (!localeTag.empty()) {
    std::string_view list = env("LANGUAGE");
    while (!list.empty()) {
      std::size_t colon = list.find(':');
      add(list.substr(0, colon));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  add(locale);
  if (tags.empty()) tags.push_back("en");
  return tags;
}

}  // namespace platform::foundation
