/*
 * Builds telemetry options from an application's info dictionary and the environment. The state
 * directory is a folder named after the bundle identifier, placed under an absolute XDG_STATE_HOME
 * or else under ~/.local/state. checkEndpoint accepts any https URL with a host, and plain http
 * only for loopback hosts.
 */
#include "platform/telemetry/Configuration.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform::telemetry {
namespace {

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  // Each char goes through unsigned char, since tolower is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::filesystem::path homeDirectory() {
  // A relative HOME is ignored. The password database comes next, and /tmp is the last resort.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/tmp";
}

// A bundle identifier becomes one folder name: nothing that climbs or nests.
std::string folderName(std::string_view bundleIdentifier) {
  std::string name(bundleIdentifier);
  // Worked examples: "com.example.app" is kept; "", "..", and "a/b" all become
  // "unknown-application".
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return "unknown-application";
  }
  return name;
}

}  // namespace

std::filesystem::path defaultStateDirectory(std::string_view bundleIdentifier) {
  std::filesystem::path base;
  // A relative XDG_STATE_HOME is ignored, as the XDG base directory rules require.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    base = state;
  } else {
    base = homeDirectory() / ".local" / "state";
  }
  return base / folderName(bundleIdentifier);
}

TelemetryOptions optionsFromInfoDictionary(const plist::Dictionary& info, std::string appSecret) {
  // A missing key or a non-string value reads as an empty string.
  auto text = [&](std::string_view key) -> std::string {
    const auto it = info.find(key);
    if (it == info.end() || !it->second.isString()) return {};
    return *it->second.string();
  };
  TelemetryOptions options;
  options.endpoint = text(kEndpointInfoKey);
  options.appSecret = std::move(appSecret);
  options.bundleIdentifier = text("CFBundleIdentifier");
  // An empty version leaves appVersion at its default.
  if (const auto version = text("CFBundleShortVersionString"); !version.empty()) {
    options.appVersion = version;
  }
  // An empty bundle identifier gives the folder "unknown-application".
  options.stateDirectory = defaultStateDirectory(options.bundleIdentifier);
  return options;
}

Result<void> checkEndpoint(std::string_view endpoint) {
  const std::string lower = lowerCase(endpoint);
  bool secure = false;
  std::string_view rest;
  if (lower.starts_with("https://")) {
    secure = true;
    rest = std::string_view(lower).substr(8);
  } else if (lower.starts_with("http://")) {
    rest = std::string_view(lower).substr(7);
  } else {
    return Error("the telemetry endpoint must be an https URL");
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  if (authority.starts_with("[")) {
    // The host keeps its brackets, so "[::1]:80" gives "[::1]". Without a ']', find returns npos
    // and npos+1 is 0, so the host is empty and refused.
    host = authority.substr(0, authority.find(']') + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return Error("the telemetry endpoint has no host");
  if (secure) return {};
  if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return {};
  return Error("the telemetry endpoint must use https unless it is on this machine");
}

}  // namespace platform::telemetry
