// Mounting and unmounting one file system through udisks2 (Filesystem.Mount
// and Unmount), for the disk-image tool run by a user who is not root: udisks2
// mounts a loop device that the same user set up without asking polkit.
#pragma once

#include <chrono>
#include <string>

#include "platform/core/Result.hpp"

namespace platform::diskarb::udisks2 {

// Mounts the file system on "/dev/NAME" where udisks2 chooses, waiting up to
// `probing` for udisks2 to have found the file system on a new device; gives
// the mount point. Errors as loopSetup's.
Result<std::string> mountFilesystem(const std::string& devicePath,
                                    std::chrono::milliseconds probing);

Result<void> unmountFilesystem(const std::string& devicePath);

}  // namespace platform::diskarb::udisks2
