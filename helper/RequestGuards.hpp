// The checks the helper makes on what a caller asks before it runs anything
// as root: programs must be named in its configuration and disks must be
// block devices under /dev. (Paths are not checked here but opened by handle
// below their folders: see BeneathRoot.)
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

  const HelperConfiguration& configuration() const { return configuration_; }

  static bool isBlockDeviceOnDisk(const std::string& path);

 private:
  HelperConfiguration configuration_;
  BlockDeviceTest isBlockDevice_;
};

}  // namespace helper
