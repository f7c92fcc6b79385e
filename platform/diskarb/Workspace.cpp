// Unmount and eject of the device at a volume URL, through the session API
// so that approval callbacks are asked as for any other request.
#include <memory>

#include "platform/diskarb/Session.hpp"
#include "platform/diskarb/Workspace.hpp"

namespace platform::diskarb {

namespace {

// Runs one request and waits for its completion.
Result<void> await(double timeoutSeconds, const std::function<void(DADiskMountCallback)>& start,
                   const char* what) {
  // Outcome is shared with the completion closure, so a completion that arrives after a timeout
  // still writes into live memory.
  struct Outcome {
    dispatch::Semaphore done{0};
    DADissenterRef dissenter;
  };
  auto outcome = std::make_shared<Outcome>();
  start([outcome](const DADiskRef&, const DADissenterRef& dissenter) {
    outcome->dissenter = dissenter;
    outcome->done.signal();
  });
  // A timeout does not cancel the request; its late completion only fills the abandoned Outcome.
  if (!outcome->done.wait(dispatch::Duration(timeoutSeconds))) {
    return Error(std::string("The ") + what + " did not finish in time.", kDAReturnNotReady);
  }
  if (outcome->dissenter) {
    // The dissenter's own message is preferred, falling back to the table text for its status.
    auto text = outcome->dissenter->statusString().value_or(
        DAReturnDescription(outcome->dissenter->status()));
    return Error(std::string("The ") + what + " failed: " + text, outcome->dissenter->status());
  }
  return {};
}

}  // namespace

Result<void> unmountAndEjectDevice(const plist::Url& volumeUrl, double timeoutSeconds) {
  return unmountAndEjectDevice(defaultBackend(), volumeUrl, timeoutSeconds);
}

Result<void> unmountAndEjectDevice(const BackendPtr& backend, const plist::Url& volumeUrl,
                                   double timeoutSeconds) {
  auto path = volumeUrl.path();
  if (!path)
    return Error("The address " + volumeUrl.text + " is no file URL.", kDAReturnBadArgument);
  // The backend is checked before its store is searched, and its own error is returned unchanged.
  if (auto ready = backend->ready(); !ready.ok()) return ready.error();
  auto name = backend->store().bsdNameForMountPoint(*path);
  if (!name) return Error("No volume is mounted at " + *path + ".", kDAReturnNotMounted);

  // This is a private session with its own serial queue; without a queue no completion would
  // arrive and each wait would time out.
  auto session = DASessionCreate(backend);
  DASessionSetDispatchQueue(session, dispatch::makeSerialQueue("diskarb.workspace"));
  auto disk = DADiskCreateFromBSDName(session, *name);
  if (!disk) return Error("The volume at " + *path + " went away.", kDAReturnNotFound);
  // Both steps act on the whole disk: the whole-option unmount takes every mounted volume of it,
  // then the whole device is ejected.
  auto whole = DADiskCopyWholeDisk(disk);
  if (!whole) return Error("The disk of " + *path + " is gone.", kDAReturnNotFound);

  // The eject starts only after the unmount succeeds. Each step gets the full timeout, so the
  // total wait can reach twice timeoutSeconds.
  auto unmounted = await(
      timeoutSeconds,
      [&](DADiskMountCallback done) { DADiskUnmount(whole, kDADiskUnmountOptionWhole, done); },
      "unmount");
  if (!unmounted.ok()) return unmounted;
  return await(
      timeoutSeconds,
      [&](DADiskMountCallback done) { DADiskEject(whole, kDADiskEjectOptionDefault, done); },
      "eject");
}

}  // namespace platform::diskarb
