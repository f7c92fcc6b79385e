// Two small bridges to disk-arbitration and driver calls.
//
// KextManagerBridge: finds the bundle of a kernel extension by identifier.
// Linux has no kernel-extension bundles; the lookup searches the extension
// directories below for a "<name>.kext" bundle directory whose Info.plist has
// that CFBundleIdentifier, and finds none when no such directory exists (the
// usual case, so media icons then come from elsewhere).
//
// DiskArbitrationBridge: a mount with a mount-argument vector.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diskarb/Disk.hpp"
#include "platform/diskarb/Session.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/plist/Value.hpp"

namespace app::disks {

class KextManagerBridge {
 public:
  KextManagerBridge() = delete;

  // The bundle whose identifier is `identifier`; none when no extension
  // directory holds one.
  static std::shared_ptr<const platform::foundation::Bundle> bundleForIdentifier(
      std::string_view identifier);

  // Where bundles are looked for: "/Library/Extensions" and
  // "/System/Library/Extensions" unless replaced (an empty list restores them).
  static std::vector<std::filesystem::path> searchDirectories();
  static void setSearchDirectories(std::vector<std::filesystem::path> directories);
};

class DiskArbitrationBridge {
 public:
  DiskArbitrationBridge() = delete;

  // Mounts `disk` at disk arbitration's default mount point with `options`
  // and the mount arguments in order; `url` is not used. `callback` receives
  // the answer.
  static void mountDisk(const platform::diskarb::DADiskRef& disk,
                        const std::optional<platform::plist::Url>& url,
                        platform::diskarb::DADiskMountOptions options,
                        const std::vector<std::string>& arguments,
                        platform::diskarb::DADiskMountCallback callback);
};

}  // namespace app::disks
