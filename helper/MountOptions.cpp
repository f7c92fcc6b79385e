#include "helper/MountOptions.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "helper/Logger.hpp"

namespace helper {

using platform::Error;
using platform::Result;

namespace {

// Options without a value: the generic ones udisks2 allows for every file
// system that ntfs-3g understands, and ntfs-3g's own.
constexpr std::array<std::string_view, 20> kFlags = {"ro",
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
                                                     "big_writes"};

// ntfs-3g's options that hand owners and permissions to the volume's own
// security data (its user mapping file, its access lists); with "acl" and
// no uid= it even maps the volume's owners to root.
constexpr std::array<std::string_view, 4> kVolumeDecides = {"acl", "permissions", "inherit",
                                                            "usermapping"};

// A number in canonical decimal: digits only, no sign, no leading zero
// (ntfs-3g reads "010" as octal and "0x10" as hex).
bool isDecimal(std::string_view text, unsigned long long& value) {
  if (text.empty() || text.size() > 10) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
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
  return Error("refused mount option \"" + callerText(option) + "\": " + std::string(why));
}

// Which of the ownership and permission options a caller gave.
struct Given {
  bool uid = false;
  bool gid = false;
  bool mask = false;
};

// The option as it is passed on (an id as the number parsed), or why it is
// refused.
Result<std::string> checkOption(std::string_view option, const MountCaller& caller, Given& given) {
  const auto equals = option.find('=');
  if (std::find(kVolumeDecides.begin(), kVolumeDecides.end(), option.substr(0, equals)) !=
      kVolumeDecides.end())
    return refused(option,
                   "owners and permissions come from uid=, gid= and the masks, never "
                   "from the volume");
  if (equals == std::string_view::npos) {
    if (std::find(kFlags.begin(), kFlags.end(), option) == kFlags.end())
      return refused(option, "not an allowed option");
    return std::string(option);
  }
  const std::string_view name = option.substr(0, equals);
  const std::string_view value = option.substr(equals + 1);
  unsigned long long number = 0;
  if (name == "uid") {
    if (!isDecimal(value, number) || number >= static_cast<uid_t>(-1))
      return refused(option, "not a user id in decimal");
    if (caller.uid != 0 && number != caller.uid)
      return refused(option, "only the caller's own user id may be given");
    given.uid = true;
    return "uid=" + std::to_string(number);
  }
  if (name == "gid") {
    if (!isDecimal(value, number) || number >= static_cast<gid_t>(-1))
      return refused(option, "not a group id in decimal");
    if (caller.uid != 0 && std::find(caller.groups.begin(), caller.groups.end(),
                                     static_cast<gid_t>(number)) == caller.groups.end())
      return refused(option, "only a group of the caller may be given");
    given.gid = true;
    return "gid=" + std::to_string(number);
  }
  if (name == "umask" || name == "dmask" || name == "fmask") {
    if (!isMask(value)) return refused(option, "not an octal mask");
    given.mask = true;
    return std::string(option);
  }
  if (name == "locale") {
    if (!isLocale(value)) return refused(option, "not a locale name");
    return std::string(option);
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
  caller.primaryGroup = found->pw_gid;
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
  Given given;
  if (!options.empty()) {
    std::string_view rest = options;
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view option = rest.substr(0, comma);
      if (option.empty())
        return refused(option, "an empty option in \"" + callerText(options) + "\"");
      auto passed = checkOption(option, caller, given);
      if (!passed.ok()) return passed.error();
      out.append(*passed).push_back(',');
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Without them the volume would be everyone's (ntfs-3g run by root mounts
  // with allow_other and mode 0777): it belongs to the caller, private.
  if (!given.uid) out += "uid=" + std::to_string(caller.uid) + ",";
  if (!given.gid && caller.primaryGroup) out += "gid=" + std::to_string(*caller.primaryGroup) + ",";
  if (!given.mask) out += std::string(kPrivateUmask) + ",";
  // Last, so that it wins: while the volume holds .NTFS-3G/UserMapping,
  // ntfs-3g would take owners and modes from it and ignore uid=, gid= and
  // umask=.
  out += "nosuid,nodev," + std::string(kNoUserMapping);
  return out;
}

}  // namespace helper
