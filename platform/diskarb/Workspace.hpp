// The workspace's unmount-and-eject of the device at a volume URL
// (unmountAndEjectDeviceAtURL:error:), without any user-interface toolkit.
#pragma once

#include "platform/core/Result.hpp"
#include "platform/diskarb/Backend.hpp"
#include "platform/plist/Value.hpp"

namespace platform::diskarb {

// Synchronous, on the caller's thread: finds the disk mounted at the file URL
// `volumeUrl`, unmounts every mounted volume of its whole disk, then ejects
// (or, for a loop device, detaches) the whole disk. Errors carry a clear
// message and the kDAReturn status as code: no volume mounted there
// (kDAReturnNotMounted), a volume that cannot be unmounted, an eject that
// fails. Never blocks longer than `timeoutSeconds` per step.
Result<void> unmountAndEjectDevice(const plist::Url& volumeUrl, double timeoutSeconds = 60);
Result<void> unmountAndEjectDevice(const BackendPtr& backend, const plist::Url& volumeUrl,
                                   double timeoutSeconds = 60);

}  // namespace platform::diskarb
