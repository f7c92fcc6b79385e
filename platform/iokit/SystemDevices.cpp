// Block devices under a file system, by device number and sysfs links.
#include "platform/iokit/SystemDevices.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform::iokit {

namespace fs = std::filesystem;

namespace {

// Adds the device at the canonical sysfs folder `node`, its whole disk when it
// is a partition, and everything below it in "slaves". `depth` bounds a
// malformed tree that links back on itself.
void collect(const fs::path& node, std::set<std::string>& names, int depth) {
  if (depth > 16) return;
  std::error_code ec;
  if (!names.insert(node.filename().string()).second) return;
  if (fs::exists(node / "partition", ec)) names.insert(node.parent_path().filename().string());
  for (const auto& slave : fs::directory_iterator(node / "slaves", ec)) {
    auto target = fs::canonical(slave.path(), ec);
    if (!ec) collect(target, names, depth + 1);
  }
}

}  // namespace

std::set<std::string> blockDevicesUnder(dev_t device, const fs::path& sysfs) {
  std::set<std::string> names;
  const fs::path link = sysfs / "dev" / "block" /
                        (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  std::error_code ec;
  auto node = fs::canonical(link, ec);
  if (ec) return names;
  collect(node, names, 0);
  return names;
}

bool holdsFileSystemAt(std::string_view bsdName, const fs::path& path, const fs::path& sysfs) {
  if (bsdName.starts_with("/dev/")) bsdName.remove_prefix(5);
  if (bsdName.empty()) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return blockDevicesUnder(info.st_dev, sysfs).count(std::string(bsdName)) > 0;
}

}  // namespace platform::iokit
