// The kernel-extension bundle lookup and the mount with arguments.
#include "app/disks/DiskBridges.hpp"

#include <mutex>
#include <system_error>

namespace app::disks {

namespace fs = std::filesystem;

namespace {

std::mutex& directoriesMutex() {
  // Function-local statics are built on first use with thread-safe initialisation; this mutex
  // guards the configured list.
  static std::mutex mutex;
  return mutex;
}

std::vector<fs::path>& configuredDirectories() {
  static std::vector<fs::path> directories;
  return directories;
}

}  // namespace

std::vector<fs::path> KextManagerBridge::searchDirectories() {
  std::lock_guard lock(directoriesMutex());
  if (configuredDirectories().empty()) {
    // An empty configured list falls back to the two defaults. A copy is returned, so callers
    // iterate without holding the lock.
    return {"/Library/Extensions", "/System/Library/Extensions"};
  }
  return configuredDirectories();
}

void KextManagerBridge::setSearchDirectories(std::vector<fs::path> directories) {
  std::lock_guard lock(directoriesMutex());
  configuredDirectories() = std::move(directories);
}

std::shared_ptr<const platform::foundation::Bundle> KextManagerBridge::bundleForIdentifier(
    std::string_view identifier) {
  if (identifier.empty()) return nullptr;
  // The identifier is only compared, never made into a path.
  for (const auto& directory : searchDirectories()) {
    std::error_code ec;
    // The error_code form skips a missing or unreadable directory instead of throwing.
    fs::directory_iterator it(directory, ec);
    if (ec) continue;
    for (const auto& entry : it) {
      // is_directory with an error code gives false on failure, so such entries are skipped.
      if (entry.path().extension() != ".kext" || !entry.is_directory(ec)) continue;
      auto bundle = platform::foundation::Bundle::open(entry.path());
      if (!bundle) continue;
      // The first match in search order wins, so the earlier directory shadows the later one.
      if ((*bundle)->bundleIdentifier() == identifier) return *bundle;
    }
  }
  return nullptr;
}

void DiskArbitrationBridge::mountDisk(const platform::diskarb::DADiskRef& disk,
                                      const std::optional<platform::plist::Url>& /*url*/,
                                      platform::diskarb::DADiskMountOptions options,
                                      const std::vector<std::string>& arguments,
                                      platform::diskarb::DADiskMountCallback callback) {
  // The url is dropped and std::nullopt is passed as the path, which asks for the default mount
  // point.
  platform::diskarb::DADiskMountWithArguments(disk, std::nullopt, options, std::move(callback),
                                              arguments);
}

}  // namespace app::disks
