// The checks the helper makes on what a caller asks before it runs anything
// as root: a program must be bound to the operation in its configuration
// (the access test must be one of its configured command lines), and disks
// must be block devices under /dev that the running system does not stand
// on (see SystemDisks: volumes mounted below the helper's mount root and the
// removable-media folders are not the system's). (Paths are not checked here but opened by handle
// below their folders: see BeneathRoot.)
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "helper/HelperConfiguration.hpp"
#include "platform/core/Result.hpp"

namespace helper {

class RequestGuards {
 public:
  // The device number of the block device at the path; none when the path
  // is no block device.
  using BlockDeviceNumber = std::function<std::optional<dev_t>(const std::string& path)>;
  // The device numbers of the disks the running system stands on; none:
  // this machine's, read afresh on every check.
  using SystemDevices = std::function<std::set<dev_t>()>;

  explicit RequestGuards(
      HelperConfiguration configuration,
      BlockDeviceNumber blockDeviceNumber = &RequestGuards::blockDeviceNumberOnDisk,
      SystemDevices systemDevices = {});

  // The program is bound to the operation (a selector of operation::).
  platform::Result<void> checkProgram(std::string_view operation, const std::string& path) const;
  // The command line is one of the configured access tests.
  platform::Result<void> checkFullDiskAccessTest(const std::string& program,
                                                 const std::vector<std::string>& arguments) const;
  // A block device under /dev that is not a disk the system stands on.
  platform::Result<void> checkDisk(const std::string& identifier) const;
  // The installed-driver filter may look at the path.
  bool isInstalledDriverPath(const std::string& path) const;

  const HelperConfiguration& configuration() const { return configuration_; }

  static std::optional<dev_t> blockDeviceNumberOnDisk(const std::string& path);
  // Mounts below `mountRoot` are served like those below /media.
  static std::set<dev_t> systemDevicesOfThisMachine(const std::string& mountRoot);

 private:
  HelperConfiguration configuration_;
  BlockDeviceNumber blockDeviceNumber_;
  SystemDevices systemDevices_;
};

}  // namespace helper
