// Takes off one mount that the mount table named, and no other: the mount
// point is reached from / one component at a time by handle without
// following links (openat with O_PATH | O_NOFOLLOW), and the mount id the
// kernel gives the handle (statx STATX_MNT_ID) must be the one found.
#pragma once

#include "platform/core/Result.hpp"
#include "tools/diskutil/Device.hpp"

namespace tools::diskutil {

platform::Result<void> unmountFound(const DeviceMount& mount);

}  // namespace tools::diskutil
