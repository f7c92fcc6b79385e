/*
 * Gathers facts about the process and its environment. These are a Locale parsed from the first
 * non-empty locale variable, an operating system string from os-release fields and uname, and the
 * executable path from /proc/self/exe. It also gives TMPDIR or /tmp, and random UUID text.
 * parseOsRelease reads KEY=value lines into a map with unquote removing the quoting.
 * operatingSystemVersionString picks PRETTY_NAME, then NAME with VERSION, then "Linux".
 */
#include "platform/foundation/ProcessInfo.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/plist/Value.hpp"

namespace platform::foundation {
namespace fs = std::filesystem;

namespace {

const char* firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // An empty variable is skipped just like an unset one.
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

// One os-release value: unquoted, or in double or single quotes with
// backslash escapes inside double quotes.
std::string unquote(std::string_view raw) {
  // Single-quoted content is taken literally, backslashes included.
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
    return std::string(raw.substr(1, raw.size() - 2));
  }
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string out;
    raw = raw.substr(1, raw.size() - 2);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // A backslash is dropped and the next character kept, so "a\"b" gives a"b; a backslash at
      // the very end stays.
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      out.push_back(raw[i]);
    }
    return out;
  }
  return std::string(raw);
}

std::map<std::string, std::string> parseOsRelease(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The key is everything before the first "=" and the value is not trimmed; a repeated key
    // keeps its last value.
    fields[line.substr(0, eq)] = unquote(std::string_view(line).substr(eq + 1));
  }
  return fields;
}

}  // namespace

Locale Locale::fromPosix(std::string_view value) {
  Locale locale;
  std::string_view text = value;
  // The modifier is stripped, then the codeset: "de_AT.UTF-8@euro" leaves "de_AT".
  text = text.substr(0, text.find('@'));
  text = text.substr(0, text.find('.'));
  if (text.empty() || text == "C" || text == "POSIX") {
    locale.identifier = "en";
    locale.languageCode = "en";
    return locale;
  }
  auto underscore = text.find('_');
  locale.languageCode = std::string(text.substr(0, underscore));
  // "_GB" has an empty language, so it becomes "en" with identifier "en_GB".
  if (locale.languageCode.empty()) locale.languageCode = "en";
  locale.identifier = locale.languageCode;
  // A trailing underscore ("de_") gives no region.
  if (underscore != std::string_view::npos && underscore + 1 < text.size()) {
    locale.regionCode = std::string(text.substr(underscore + 1));
    locale.identifier += "_" + *locale.regionCode;
  }
  return locale;
}

Locale Locale::current() {
  const char* value = firstSet({"LC_ALL", "LC_MESSAGES", "LANG"});
  return fromPosix(value != nullptr ? value : "");
}

namespace ProcessInfo {

std::string operatingSystemVersionString(const std::string& osReleaseText) {
  auto fields = parseOsRelease(osReleaseText);
  std::string name;
  if (auto it = fields.find("PRETTY_NAME"); it != fields.end() && !it->second.empty()) {
    name = it->second;
  } else if (auto n = fields.find("NAME"); n != fields.end() && !n->second.empty()) {
    name = n->second;
    if (auto v = fields.find("VERSION"); v != fields.end() && !v->second.empty()) {
      name += " " + v->second;
    }
  } else {
    name = "Linux";
  }
  utsname uts{};
  if (::uname(&uts) == 0) {
    // When uname fails, only the distribution name is returned.
    name += std::string(", ") + uts.sysname + " " + uts.release;
  }
  return name;
}

std::string operatingSystemVersionString() {
  // The first file that opens wins, even if it is empty.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      return operatingSystemVersionString(text.str());
    }
  }
  return operatingSystemVersionString(std::string());
}

fs::path executablePath() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  // A failed read gives an empty path, which processName turns into "unknown".
  return ec ? fs::path() : path;
}

std::string processName() {
  fs::path path = executablePath();
  return path.empty() ? std::string("unknown") : path.filename().string();
}

}  // namespace ProcessInfo

fs::path temporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::error_code ec;
  // A relative TMPDIR, or one that is not an existing directory, is ignored.
  if (tmp != nullptr && tmp[0] == '/' && fs::is_directory(tmp, ec)) return fs::path(tmp);
  return fs::path("/tmp");
}

std::string randomUuidString() { return plist::Uuid::random().string(); }

}  // namespace platform::foundation
