#include "helper/MountOptions.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace helper {

using platform::Error;
using platform::Result;

namespace {

// Options without a value: the generic ones udisks2 allows for every file
// system that ntfs-3g understands, and ntfs-3g's own.
constexpr std::array<std::string_view, 21> kFlags = {"ro",
                                                     "rw",
                                                     "exec",
                                                     "noexec",
                                                     "nodev",
                                                     "nosuid",
                                                     "atime",
                                                     "noatime",
                                                     "nodiratime",
                                                     "relatime",
                                                     "strictatime",
                                                     "lazytime",
                                                     "sync",
                                                     "dirsync",
                                                     "norecover",
                                                     "ignore_case",
                                                     "windows_names",
                                                     "compression",
                                                     "nocompression",
                                                     "big_writes",
                                                     "acl"};

bool isDecimal(std::string_view text, unsigned long long& value) {
  if (text.empty() || text.size() > 10) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// A permission mask: one to four octal digits, no more than 0777.
bool isMask(std::string_view text) {
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
  return ec == std::errc() && end == text.data() + text.size() && value <= 0777;
}

// A locale name such as en_US.UTF-8 or de_DE@euro.
bool isLocale(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '@';
  });
}

Error refused(std::string_view option, std::string_view why) {
  return Error("refused mount option \"" + std::string(option) + "\": " + std::string(why));
}

Result<void> checkOption(std::string_view option, const MountCaller& caller) {
  const auto equals = option.find('=');
  if (equals == std::string_view::npos) {
    if (std::find(kFlags.begin(), kFlags.end(), option) == kFlags.end())
      return refused(option, "not an allowed option");
    return {};
  }
  const std::string_view name = option.substr(0, equals);
  const std::string_view value = option.substr(equals + 1);
  unsigned long long number = 0;
  if (name == "uid") {
    if (!isDecimal(value, number) || number >= static_cast<uid_t>(-1))
      return refused(option, "not a user id");
    if (caller.uid != 0 && number != caller.uid)
      return refused(option, "only the caller's own user id may be given");
    return {};
  }
  if (name == "gid") {
    if (!isDecimal(value, number) || number >= static_cast<gid_t>(-1))
      return refused(option, "not a group id");
    if (caller.uid != 0 && std::find(caller.groups.begin(), caller.groups.end(),
                                     static_cast<gid_t>(number)) == caller.groups.end())
      return refused(option, "only a group of the caller may be given");
    return {};
  }
  if (name == "umask" || name == "dmask" || name == "fmask") {
    if (!isMask(value)) return refused(option, "not an octal mask");
    return {};
  }
  if (name == "locale") {
    if (!isLocale(value)) return refused(option, "not a locale name");
    return {};
  }
  return refused(option, "not an allowed option");
}

}  // namespace

MountCaller MountCaller::forUser(uid_t uid) {
  MountCaller caller;
  caller.uid = uid;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return caller;  // unknown user: no groups
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) == -1) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) == -1) count = 0;
  }
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  caller.groups = std::move(groups);
  return caller;
}

Result<std::string> filterNtfsMountOptions(const std::string& options, const MountCaller& caller) {
  std::string out;
  if (!options.empty()) {
    std::string_view rest = options;
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view option = rest.substr(0, comma);
      if (option.empty()) return refused(option, "an empty option in \"" + options + "\"");
      if (auto ok = checkOption(option, caller); !ok.ok()) return ok.error();
      out.append(option).push_back(',');
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  out += "nosuid,nodev";
  return out;
}

}  // namespace helper
