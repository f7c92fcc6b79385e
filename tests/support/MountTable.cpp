#include "tests/support/MountTable.hpp"

#include <fstream>
#include <sstream>

namespace quellon::testsupport {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string unescapeMountField(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::optional<Mount> parseMountInfoLine(const std::string& line) {
  // id parent major:minor root target options [optional fields...] - type source super
  const auto separator = line.find(" - ");
  if (separator == std::string::npos) return std::nullopt;
  std::istringstream head(line.substr(0, separator));
  std::string id, parent, number, root, target, options;
  if (!(head >> id >> parent >> number >> root >> target >> options)) return std::nullopt;
  std::istringstream tail(line.substr(separator + 3));
  std::string type, source;
  if (!(tail >> type >> source)) return std::nullopt;
  return Mount{unescapeMountField(source), unescapeMountField(target), unescapeMountField(type),
               options};
}

std::vector<Mount> currentMounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line))
    if (auto mount = parseMountInfoLine(line)) mounts.push_back(std::move(*mount));
  return mounts;
}

std::optional<std::filesystem::path> mountPointOf(const std::string& device) {
  for (const auto& mount : currentMounts())
    if (mount.source == device) return mount.target;
  return std::nullopt;
}

std::optional<Mount> mountAt(const std::filesystem::path& path) {
  std::optional<Mount> found;
  // The last mount at a path is the one on top.
  for (auto& mount : currentMounts())
    if (mount.target == path) found = std::move(mount);
  return found;
}

bool isMountPoint(const std::filesystem::path& path) { return mountAt(path).has_value(); }

}  // namespace quellon::testsupport
