#include "platform/diskarb/MountDriver.hpp"

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace platform::diskarb {

namespace {

// Mount points in mountinfo escape blanks, tabs, newlines and backslashes
// as octal (\040 ...).
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
        out +=
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

struct MountEntry {
  std::string options;  // the per-mount options ("rw,relatime")
  std::string type;
};

// The topmost entry at `mountPoint`: a later mount on the same point covers
// earlier ones.
std::optional<MountEntry> topmostEntry(std::string_view mountinfo, std::string_view mountPoint) {
  std::optional<MountEntry> found;
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    std::string word;
    while (words >> word) fields.push_back(word);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (fields.size() < 7 || unescape(fields[4]) != mountPoint) continue;
    for (std::size_t i = 6; i + 1 < fields.size(); ++i) {
      if (fields[i] == "-") {
        found = MountEntry{fields[5], fields[i + 1]};
        break;
      }
    }
  }
  return found;
}

}  // namespace

std::string mountedFileSystemType(std::string_view mountinfo, std::string_view mountPoint) {
  auto entry = topmostEntry(mountinfo, mountPoint);
  return entry ? entry->type : std::string();
}

bool mountedReadOnly(std::string_view mountinfo, std::string_view mountPoint) {
  auto entry = topmostEntry(mountinfo, mountPoint);
  if (!entry) return false;
  std::istringstream options(entry->options);
  std::string option;
  while (std::getline(options, option, ',')) {
    if (option == "ro") return true;
  }
  return false;
}

std::string readMountInfo(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string volumeKindOf(const std::string& idType, const std::string& mountedType) {
  if (mountedType == "ntfs3") return "ntfs3";
  if (mountedType == "ntfs") return "kernel_ntfs";
  if (idType == "vfat") return "msdos";
  return idType;
}

}  // namespace platform::diskarb
