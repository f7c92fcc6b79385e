// A Disk's own mount, unmount and eject: the answers go to the shared
// controller's completion callbacks, which run whatever closure its slots hold.
#include "app/console/Console.hpp"
#include "app/disks/Disk.hpp"
#include "app/disks/DiskBridges.hpp"
#include "app/disks/DiskController.hpp"

namespace app::disks {

namespace da = platform::diskarb;

void Disk::mount(const std::optional<platform::plist::Url>& url,
                 const std::vector<std::string>& arguments) {
  DiskArbitrationBridge::mountDisk(diskRef_, url, da::kDADiskMountOptionDefault, arguments,
                                   DiskController::shared()->mountCallback(shared_from_this()));
}

void Disk::unmount(da::DADiskUnmountOptions options) {
  da::DADiskUnmount(diskRef_, options,
                    DiskController::shared()->unmountCallback(shared_from_this()));
}

void Disk::eject() {
  if (!isEjectable()) {
    console::debugLine("Disk is NOT ejectable!");
    return;
  }
  da::DADiskEject(diskRef_, da::kDADiskEjectOptionDefault,
                  DiskController::shared()->ejectCallback(shared_from_this()));
}

}  // namespace app::disks
