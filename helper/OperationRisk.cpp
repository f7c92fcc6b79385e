#include "helper/OperationRisk.hpp"

#include <array>

namespace helper {

OperationRisk riskOfOperation(std::string_view selector) {
  // The version, the driver's state and loaded modules, its mount log, the
  // filter of installed drivers and showing files in the file manager.
  static constexpr std::array<std::string_view, 5> kReadState = {
      "getVersionWithReply:",
      "getLoadedKernelExtensionInfosWithBundleIdentifier:reply:",
      "getLatestDiskMountLogsWithReply:",
      "checkFilterInstalledFSDriversWithList:reply:",
      "revealFSDir:",
  };
  for (std::string_view s : kReadState)
    if (s == selector) return OperationRisk::ReadState;
  return OperationRisk::ChangeSystem;
}

bool loadsDriver(std::string_view selector) {
  return selector == "loadInstalledKernelExtensionAtPath:reply:" ||
         selector == "loadInstalledKernelExtensionWithBundleId:reply:";
}

OperationRisk riskOfOperation(std::string_view selector,
                              const std::function<bool()>& driverAvailable) {
  if (loadsDriver(selector) && driverAvailable && driverAvailable())
    return OperationRisk::ReadState;
  return riskOfOperation(selector);
}

}  // namespace helper
