// Waiting for udisks2 to show the state that a finished request caused: its
// method reply can come before the properties change (MountPoints after
// Mount and Unmount, IdLabel after SetLabel, the object's removal after an
// eject). A request completes with success only once the new state shows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "platform/core/Result.hpp"
#include "platform/diskarb/DiskFacts.hpp"

namespace platform::diskarb::udisks2 {

struct ExpectedChange {
  enum class Kind { Mounted, Unmounted, Renamed, Ejected };
  Kind kind = Kind::Mounted;
  std::string bsdName;
  std::string value;  // the mount point (Mounted) or the new label (Renamed)
};

// Whether `facts` (null once the disk is gone) show the change.
bool showsChange(const ExpectedChange& change, const DiskFacts* facts);

// Waits on `changed` (with `lock` held on the mutex guarding what `lookup`
// reads) until the disk shows the change, for at most `timeout`. A failure
// says what did not happen: the disk went away before it was mounted or
// renamed (kDAReturnNotFound), or the change never showed (kDAReturnError).
Result<void> waitForChange(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                           std::chrono::milliseconds timeout, const ExpectedChange& change,
                           const std::function<const DiskFacts*()>& lookup);

}  // namespace platform::diskarb::udisks2
