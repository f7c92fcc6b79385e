// The helper's hibernation check as the mount path reads it: the helper
// publishes the driver's setting "vfs.veltontfs.config.hibernate_check" as a
// world-readable file ("1" on, "0" off). With the check on, a hibernated (or
// fast-restarted) NTFS volume is refused with ntfs-3g's reason; with it off,
// such a volume is mounted read-only. Its hibernation file is never removed.
// Until the helper writes it (the file lives under /run, so after every
// boot) the check is off, as the application's own setting is by default:
// a user who keeps the default never needs the helper to write it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::diskarb {

inline constexpr const char* kDefaultHibernateCheckFile =
    "/run/vantrel-helper/sysctl/vfs/veltontfs/config/hibernate_check";

// Whether the check is on: the file's first number is not 0. A file that is
// missing or holds no number leaves the default: off.
bool hibernateCheckEnabled();
// The same read from `text` (none: no file).
bool hibernateCheckEnabledFrom(std::optional<std::string_view> text);

// Where the setting is read (tests); none puts the default back.
void setHibernateCheckFile(std::optional<std::filesystem::path> file);

}  // namespace platform::diskarb
