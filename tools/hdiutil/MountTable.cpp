#include "tools/hdiutil/MountTable.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tools::hdiutil {
namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<std::string_view> splitSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t end = line.find(' ', pos);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > pos) fields.push_back(line.substr(pos, stop - pos));
    pos = stop + 1;
  }
  return fields;
}

bool parseNumber(std::string_view text, unsigned& value) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  std::vector<MountEntry> table;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto fields = splitSpaces(line);
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 2 >= fields.size()) continue;
    const std::string_view device = fields[2];
    const std::size_t colon = device.find(':');
    MountEntry entry;
    if (colon == std::string_view::npos || !parseNumber(device.substr(0, colon), entry.major) ||
        !parseNumber(device.substr(colon + 1), entry.minor)) {
      continue;
    }
    entry.mountPoint = unescape(fields[4]);
    entry.fileSystemType = unescape(fields[separator + 1]);
    entry.source = unescape(fields[separator + 2]);
    table.push_back(std::move(entry));
  }
  return table;
}

std::vector<MountEntry> readMountTable() {
  std::ifstream file("/proc/self/mountinfo");
  std::stringstream buffer;
  buffer << file.rdbuf();
  return parseMountInfo(buffer.str());
}

std::vector<std::string> mountPointsOf(const std::vector<MountEntry>& table,
                                       const std::string& devicePath, unsigned major,
                                       unsigned minor) {
  std::vector<std::string> points;
  for (const MountEntry& entry : table) {
    if (entry.source == devicePath || (entry.major == major && entry.minor == minor)) {
      points.push_back(entry.mountPoint);
    }
  }
  return points;
}

platform::Result<void> unmount(const std::string& mountPoint, bool force) {
  if (::umount2(mountPoint.c_str(), 0) == 0) return {};
  int error = errno;
  if (force && error == EBUSY) {
    if (::umount2(mountPoint.c_str(), MNT_DETACH) == 0) return {};
    error = errno;
  }
  return platform::Error("cannot unmount " + mountPoint + ": " + std::strerror(error), error);
}

}  // namespace tools::hdiutil
