// The disk backend on udisks2 over the system D-Bus: one cache of udisks2's
// objects (one GetManagedObjects, then InterfacesAdded, InterfacesRemoved and
// one PropertiesChanged match for every path) turned into disk facts, and the
// requests as Filesystem.Mount/Unmount/SetLabel, Loop.Delete and Drive.Eject.
#pragma once

#include <chrono>

#include "platform/diskarb/Backend.hpp"

namespace platform::diskarb::udisks2 {

// Connects to the system bus and reads udisks2's objects. Never fails: when
// the bus or udisks2 cannot be reached the backend has no disks, retries on
// each request and when udisks2 appears on the bus, and fails requests with
// kDAReturnNotReady and the reason. A request completes once udisks2 shows
// its new state, and fails when that does not show within `settleTimeout`.
BackendPtr makeUdisks2Backend(std::chrono::milliseconds settleTimeout = std::chrono::seconds(10));

// Stops a udisks2 backend's bus thread; nothing for another backend. The
// process-wide backend is stopped this way at exit, before the bus library's
// own statics are destroyed.
void stopUdisks2Backend(const BackendPtr& backend);

}  // namespace platform::diskarb::udisks2
