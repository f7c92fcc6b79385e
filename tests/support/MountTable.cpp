/*
 * Adapts the platform mount-table parser to the test-side Mount record. Each lookup reads
 * /proc/self/mountinfo afresh through platform::readMountInfo, so its result reflects the moment
 * of the call, and it scans the whole list in order.
 */
#include "tests/support/MountTable.hpp"

namespace quellon::testsupport {

namespace {

// Moves the four needed fields out of the entry, which is left emptied; the caller never uses the
// entry again.
Mount mountOf(platform::MountInfoEntry&& entry) {
  return Mount{std::move(entry.source), std::move(entry.mountPoint),
               std::move(entry.fileSystemType), std::move(entry.options)};
}

}  // namespace

std::optional<Mount> parseMountInfoLine(const std::string& line) {
  auto entry = platform::parseMountInfoLine(line);
  if (!entry) return std::nullopt;
  return mountOf(std::move(*entry));
}

std::vector<Mount> currentMounts() {
  std::vector<Mount> mounts;
  for (auto& entry : platform::readMountInfo()) mounts.push_back(mountOf(std::move(entry)));
  return mounts;
}

// Returns the first matching mount in table order, while mountAt keeps the last one.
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
