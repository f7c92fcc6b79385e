// The checks the helper makes on what a caller asks before it runs anything
// as root: programs must be named in its configuration, disks must be block
// devices under /dev, and the paths it creates, removes or links must lie
// below the configured folders without passing through a symbolic link.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "helper/HelperConfiguration.hpp"
#include "platform/core/Result.hpp"

namespace helper {

class RequestGuards {
 public:
  using BlockDeviceTest = std::function<bool(const std::string& path)>;

  explicit RequestGuards(HelperConfiguration configuration,
                         BlockDeviceTest isBlockDevice = &RequestGuards::isBlockDeviceOnDisk);

  platform::Result<void> checkProgram(const std::string& path) const;
  platform::Result<void> checkDisk(const std::string& identifier) const;
  platform::Result<void> checkMountPoint(const std::string& path) const;
  platform::Result<void> checkRemovable(const std::string& path) const;
  platform::Result<void> checkLinkPath(const std::string& path) const;

  const HelperConfiguration& configuration() const { return configuration_; }

  static bool isBlockDeviceOnDisk(const std::string& path);

 private:
  HelperConfiguration configuration_;
  BlockDeviceTest isBlockDevice_;
};

// The path is absolute, in normal form, strictly below one of the roots, and
// no component of it below that root is a symbolic link (components that do
// not exist yet are fine).
platform::Result<void> checkBelowRoots(const std::string& path,
                                       const std::vector<std::string>& roots,
                                       const std::string& what);

}  // namespace helper
