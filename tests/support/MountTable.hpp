// The mount table as the kernel gives it now (/proc/self/mountinfo), with
// the octal escapes of its fields decoded ("Holiday\040Photos" is
// "Holiday Photos"): the product's parser (platform/core/MountInfo.hpp) in
// the shape the system tests use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/MountInfo.hpp"

namespace quellon::testsupport {

struct Mount {
  std::string source;            // the device ("/dev/loop0p1")
  std::filesystem::path target;  // where it is mounted
  std::string type;              // "fuseblk", "ext4", ...
  std::string options;           // the per-mount options ("rw,nosuid,...")
};

// A field of the mount table with "\ooo" octal escapes decoded.
using platform::unescapeMountField;
// One line of /proc/self/mountinfo; none when it is not one.
std::optional<Mount> parseMountInfoLine(const std::string& line);

std::vector<Mount> currentMounts();
// Where `device` is mounted now (its first mount), if it is.
std::optional<std::filesystem::path> mountPointOf(const std::string& device);
bool isMountPoint(const std::filesystem::path& path);
// The mount at `path`, if something is mounted there.
std::optional<Mount> mountAt(const std::filesystem::path& path);

}  // namespace quellon::testsupport
