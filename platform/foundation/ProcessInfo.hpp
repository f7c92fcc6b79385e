// The stand-in for NSProcessInfo, NSLocale.currentLocale, NSTemporaryDirectory
// and NSUUID: facts about this process and its environment, read from the
// POSIX locale variables, /etc/os-release, uname and /proc/self/exe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::foundation {

// The current locale, from LC_ALL, then LC_MESSAGES, then LANG (the first
// that is set and not empty), in the form language[_REGION][.codeset][@modifier].
struct Locale {
  std::string identifier;                 // "en_GB"; "en" for C, POSIX or nothing set
  std::string languageCode;               // "en", "zh"; "en" when none is known
  std::optional<std::string> regionCode;  // "GB", "CN" as written; none when absent

  static Locale current();
  // Parses one locale value ("de_AT.UTF-8@euro"); C, POSIX and empty give "en".
  static Locale fromPosix(std::string_view value);
};

namespace ProcessInfo {

// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-13-amd64": the PRETTY_NAME of
// /etc/os-release (NAME VERSION when absent, "Linux" when the file is missing)
// and the kernel's name and release.
std::string operatingSystemVersionString();
// As above, reading the os-release text given (tests).
std::string operatingSystemVersionString(const std::string& osReleaseText);

// The program's file name (of /proc/self/exe).
std::string processName();
// The program's own path (/proc/self/exe resolved); empty when unknown.
std::filesystem::path executablePath();

}  // namespace ProcessInfo

// TMPDIR when it names an existing directory, else /tmp.
std::filesystem::path temporaryDirectory();

// A new random UUID in its canonical text form (36 characters, upper case).
std::string randomUuidString();

}  // namespace platform::foundation
