// What the disk controller tells its three delegates. The controller holds
// each delegate weakly and calls it on the disk-arbitration queue; a delegate
// that touches the user interface moves to the main queue itself.
#pragma once

#include <string>
#include <vector>

#include "app/disks/Disk.hpp"
#include "platform/diskarb/Dissenter.hpp"

namespace app::disks {

class DiskControllerDelegate {
 public:
  virtual ~DiskControllerDelegate() = default;
  // A new Disk was recorded.
  virtual void diskAppeared(const DiskPtr& disk) = 0;
  // The snapshots of a known Disk were refreshed; `keys` are the changed
  // description keys as disk arbitration passed them.
  virtual void diskDescriptionChanged(const DiskPtr& disk,
                                      const std::vector<std::string>& keys) = 0;
  // A known Disk was removed.
  virtual void diskDisappeared(const DiskPtr& disk) = 0;
};

class DiskControllerAppLaunchDelegate {
 public:
  virtual ~DiskControllerAppLaunchDelegate() = default;
  // Every newly recorded Disk, right after diskAppeared.
  virtual void diskAppearedAtAppLoad(const DiskPtr& disk) = 0;
};

class DiskControllerMountDelegate {
 public:
  virtual ~DiskControllerMountDelegate() = default;
  // A mount, unmount or eject of a known disk completed; `dissenter` is null
  // on success.
  virtual void diskMounted(const DiskPtr& disk,
                           const platform::diskarb::DADissenterRef& dissenter) = 0;
  virtual void diskUnmounted(const DiskPtr& disk,
                             const platform::diskarb::DADissenterRef& dissenter) = 0;
  virtual void diskEjected(const DiskPtr& disk,
                           const platform::diskarb::DADissenterRef& dissenter) = 0;
};

}  // namespace app::disks
