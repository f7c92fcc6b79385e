// Waiting for a request's new state (see Settle.hpp).
#include "platform/diskarb/udisks2/Settle.hpp"

#include <algorithm>

#include "platform/diskarb/Return.hpp"

namespace platform::diskarb::udisks2 {

namespace {

using Kind = ExpectedChange::Kind;

std::string duration(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms % 1000 == 0) {
    return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  }
  return std::to_string(ms) + " milliseconds";
}

// udisks2 shows a volume label faithfully up to this many bytes only (it
// reads labels through libblkid, which misreads longer NTFS labels): a longer
// label shows cut there or with a stray byte after it, however whole the
// file system holds it.
constexpr std::size_t kFaithfulLabelBytes = 63;

// A change that can no longer show because the disk is gone.
bool goneForGood(const ExpectedChange& change) {
  return change.kind == Kind::Mounted || change.kind == Kind::Renamed;
}

}  // namespace

bool showsChange(const ExpectedChange& change, const DiskFacts* facts) {
  switch (change.kind) {
    case Kind::Mounted:
      return facts && std::find(facts->mountPoints.begin(), facts->mountPoints.end(),
                                change.value) != facts->mountPoints.end();
    case Kind::Unmounted:
      return !facts || facts->mountPoints.empty();
    case Kind::Renamed:
      if (!facts) return false;
      if (facts->idLabel == change.value) return true;
      return change.value.size() > kFaithfulLabelBytes &&
             facts->idLabel.size() >= kFaithfulLabelBytes &&
             facts->idLabel.compare(0, kFaithfulLabelBytes, change.value, 0, kFaithfulLabelBytes) ==
                 0;
    case Kind::Ejected:
      return !facts;
  }
  return false;
}

Result<void> waitForChange(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                           std::chrono::milliseconds timeout, const ExpectedChange& change,
                           const std::function<const DiskFacts*()>& lookup) {
  bool gone = false;
  const bool shown = changed.wait_for(lock, timeout, [&] {
    const DiskFacts* facts = lookup();
    gone = !facts;
    return showsChange(change, facts) || (gone && goneForGood(change));
  });
  const std::string device = "/dev/" + change.bsdName;
  if (shown) {
    if (!gone || !goneForGood(change)) return {};
    const char* what = change.kind == Kind::Mounted ? "mounted" : "renamed";
    return Error(device + " went away while it was being " + what + ".", kDAReturnNotFound);
  }
  const std::string after = duration(timeout);
  switch (change.kind) {
    case Kind::Mounted:
      return Error(device + " was mounted at " + change.value +
                       ", but the mount point did not show within " + after + ".",
                   kDAReturnError);
    case Kind::Unmounted:
      return Error(device + " was unmounted, but it still shows as mounted after " + after + ".",
                   kDAReturnError);
    case Kind::Renamed:
      return Error(device + " was given the name \"" + change.value +
                       "\", but the new name did not show within " + after + ".",
                   kDAReturnError);
    case Kind::Ejected:
      return Error(device + " was ejected, but it is still present after " + after + ".",
                   kDAReturnError);
  }
  return Error(device + ": the request's result did not show.", kDAReturnError);
}

}  // namespace platform::diskarb::udisks2
