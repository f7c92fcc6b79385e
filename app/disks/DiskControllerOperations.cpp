// Mount, unmount, rename and eject requests, their completion callbacks with
// the one pending closure per kind, and the workspace unmount-and-eject.
#include <string>

#include "app/console/Console.hpp"
#include "app/disks/DiskController.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/Workspace.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace app::disks {

namespace da = platform::diskarb;

// ---- the completion slots ---------------------------------------------------------

std::uint64_t DiskController::store(Slot slot, DiskCompletionHandler handler) {
  // The displaced closure is kept in this outer variable so that it is destroyed only when the
  // function returns, after the lock is released; anything its captures release therefore does not
  // run while mutex_ is held.
  DiskCompletionHandler replaced;  // released outside the lock, never called
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    auto& s = slots_[static_cast<std::size_t>(slot)];
    replaced = std::move(s.handler);
    s.handler = std::move(handler);
    // The returned number identifies this closure for takeIf. For example, if a slot holding
    // generation 4 is stored into twice, it returns 5 and then 6, and a takeIf for 5 no longer
    // matches.
    generation = ++s.generation;
  }
  return generation;
}

DiskCompletionHandler DiskController::take(Slot slot) {
  std::lock_guard lock(mutex_);
  auto& s = slots_[static_cast<std::size_t>(slot)];
  DiskCompletionHandler handler = std::move(s.handler);
  // Nulls the slot explicitly, because a moved-from std::function is not guaranteed to be empty. A
  // second take on the same slot therefore returns null rather than running the closure again.
  s.handler = nullptr;
  return handler;
}

DiskCompletionHandler DiskController::takeIf(Slot slot, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  auto& s = slots_[static_cast<std::size_t>(slot)];
  // A later store has replaced the closure this caller stored, so it is left for the later
  // request's answer.
  if (s.generation != generation) return nullptr;
  DiskCompletionHandler handler = std::move(s.handler);
  s.handler = nullptr;
  return handler;
}

// ---- callbacks bound to this controller -------------------------------------------

da::DADiskMountCallback DiskController::mountCallback(DiskPtr requested) {
  // Capturing the controller weakly means a pending answer does not keep the controller alive.
  // `requested` is captured by value, so that Disk lives until the callback object is destroyed.
  return
      [weak = weak_from_this(), requested](const DADiskRef& disk, const DADissenterRef& dissenter) {
        if (auto self = weak.lock()) self->finishRequest(Slot::Mount, disk, dissenter, requested);
      };
}

da::DADiskUnmountCallback DiskController::unmountCallback(DiskPtr requested) {
  return
      [weak = weak_from_this(), requested](const DADiskRef& disk, const DADissenterRef& dissenter) {
        if (auto self = weak.lock()) self->finishRequest(Slot::Unmount, disk, dissenter, requested);
      };
}

da::DADiskEjectCallback DiskController::ejectCallback(DiskPtr requested) {
  return
      [weak = weak_from_this(), requested](const DADiskRef& disk, const DADissenterRef& dissenter) {
        if (auto self = weak.lock()) self->finishRequest(Slot::Eject, disk, dissenter, requested);
      };
}

da::DADiskRenameCallback DiskController::renameCallback() {
  return [weak = weak_from_this()](const DADiskRef& disk, const DADissenterRef& dissenter) {
    if (auto self = weak.lock()) self->diskRenameCallback(disk, dissenter);
  };
}

// ---- requests ---------------------------------------------------------------------

namespace {

// A request without a disk cannot be sent: it fails at once.
bool refuseWithoutDisk(const DiskPtr& disk, const DiskCompletionHandler& completion) {
  // A null disk or a Disk without a disk reference is answered synchronously on the caller's
  // thread with kDAReturnBadArgument. Nothing is stored, so any closure already pending in the
  // slot stays.
  if (disk && disk->diskRef()) return false;
  if (completion) {
    completion(DiskResult::failure(DiskDisenterError::daDissenter(da::kDAReturnBadArgument)));
  }
  return true;
}

}  // namespace

void DiskController::mountDisk(const DiskPtr& disk, DiskCompletionHandler completion) {
  if (refuseWithoutDisk(disk, completion)) return;
  // The closure is stored before the request is sent, so that an answer arriving at once on the
  // session's queue finds it.
  store(Slot::Mount, std::move(completion));
  da::DADiskMount(disk->diskRef(), std::nullopt, da::kDADiskMountOptionDefault,
                  mountCallback(disk));
}

void DiskController::unmountDisk(const DiskPtr& disk, DiskCompletionHandler completion) {
  if (refuseWithoutDisk(disk, completion)) return;
  store(Slot::Unmount, std::move(completion));
  da::DADiskUnmount(disk->diskRef(), da::kDADiskUnmountOptionDefault, unmountCallback(disk));
}

void DiskController::renameDisk(const DiskPtr& disk, const std::string& name,
                                DiskCompletionHandler completion) {
  if (refuseWithoutDisk(disk, completion)) return;
  // The rename answer carries no requested Disk, and diskRenameCallback does not look the disk up:
  // any rename answer takes this slot.
  store(Slot::Rename, std::move(completion));
  da::DADiskRename(disk->diskRef(), name, da::kDADiskRenameOptionDefault, renameCallback());
}

void DiskController::ejectWholeDisk(const DiskPtr& disk, DiskCompletionHandler completion) {
  if (refuseWithoutDisk(disk, completion)) return;
  // The completion is copied rather than moved, because the failure path below still calls it
  // directly.
  auto generation = store(Slot::Eject, completion);

  auto wholeRef = da::DADiskCopyWholeDisk(disk->diskRef());
  // Only known entries count. A whole disk that disk arbitration reports but the controller never
  // recorded ends in volumeHaveNoWholeDisk, just as a null whole-disk reference does.
  DiskPtr whole = wholeRef ? findKnownDisk(wholeRef) : nullptr;
  if (!whole) {
    // Answered here: the closure leaves its slot so that no later eject
    // answer runs it a second time.
    takeIf(Slot::Eject, generation);
    if (completion) completion(DiskResult::failure(DiskDisenterError::volumeHaveNoWholeDisk()));
    return;
  }

  // The volumes to unmount first: the whole disk's children, and every known
  // disk linked to this whole disk (the known entry's children hold only the
  // partition recorded last). Known entries carry the freshest snapshots.
  std::map<std::string, DiskPtr> members;
  for (const auto& child : whole->children()) members[child->identityKey()] = child;
  for (const auto& known : knownDisks()) {
    auto parent = known->parent();
    // The second test excludes the whole disk itself, so only its partitions are unmounted.
    if (parent && parent->isEqual(*whole) && !known->isEqual(*whole)) {
      members[known->identityKey()] = known;
    }
  }

  platform::dispatch::Group group;
  std::weak_ptr<DiskController> weak = weak_from_this();
  for (const auto& [key, member] : members) {
    // A member whose isOpen is false is neither unmounted nor waited for. With three members of
    // which two are open, the group is entered twice and wait returns after two leaves.
    if (!member->isOpen()) continue;
    group.enter();
    // Each unmount has its own completion, which still goes through the
    // controller's unmount callback and then leaves the group once.
    da::DADiskUnmount(
        member->diskRef(), da::kDADiskUnmountOptionDefault,
        [weak, group, member](const DADiskRef& d, const DADissenterRef& dissenter) mutable {
          if (auto self = weak.lock()) {
            // Each answer also goes through the Unmount slot, so a closure stored by unmountDisk
            // is answered by the first of these unmounts that finds its disk.
            self->finishRequest(Slot::Unmount, d, dissenter, member);
          }
          // The group is left even when the controller is gone, so that the wait below still
          // returns.
          group.leave();
        });
  }
  // Blocks the calling thread until every unmount answer has arrived on the global queue. The
  // eject is sent whether those unmounts succeeded or not.
  group.wait();

  // The eject callback carries the whole disk, so its answer still reaches the Eject closure after
  // the ejected disk has left the known set.
  da::DADiskEject(whole->diskRef(), da::kDADiskEjectOptionDefault, ejectCallback(whole));
}

void DiskController::unmountAndEjectVolume(const DiskPtr& disk,
                                           const DiskCompletionHandler& completion) {
  std::optional<platform::plist::Url> url;
  if (disk) {
    if (auto value = disk->descriptionValue(da::kDADiskDescriptionVolumePathKey);
        value && value->url()) {
      // A disk without a volume-path description value holding a URL is treated as not mounted, as
      // a null disk is.
      url = *value->url();
    }
  }
  if (!url) {
    if (completion) completion(DiskResult::failure(DiskDisenterError::volumeNotMounted()));
    return;
  }
  // Runs synchronously and never touches the completion slots, so pending mount, unmount and eject
  // closures are unaffected. The device is unmounted and ejected even when no completion is given.
  auto done = da::unmountAndEjectDevice(*url);
  if (!completion) return;
  if (done) {
    completion(DiskResult::success());
  } else {
    completion(DiskResult::failure(DiskDisenterError::nsworkspace(done.error().message)));
  }
}

// ---- completion callbacks ---------------------------------------------------------

void DiskController::finishRequest(Slot slot, const DADiskRef& disk,
                                   const DADissenterRef& dissenter, const DiskPtr& requested) {
  auto known = findKnownDisk(disk);
  // A disk that went away before its answer (detached, its file-system daemon
  // gone, made to disappear by our own eject) is still the disk we asked for:
  // its answer goes to the stored closure like any other.
  if (!known && requested && disk && requested->identityKey() == disk->bsdName()) {
    known = requested;
  }
  // Answers from callbacks made without a requested Disk (diskMountCallback and its siblings) are
  // dropped here when their disk is no longer known.
  if (!known) return;  // a disk no request of ours names: the stored closure stays

  // The mount delegate hears of the outcome before the stored closure does, and it hears of it
  // even when the slot is empty.
  if (auto d = mountDelegate()) {
    switch (slot) {
      case Slot::Mount:
        d->diskMounted(known, dissenter);
        break;
      case Slot::Unmount:
        d->diskUnmounted(known, dissenter);
        break;
      case Slot::Eject:
        d->diskEjected(known, dissenter);
        break;
      case Slot::Rename:
        break;
    }
  }
  const char* name = slot == Slot::Mount     ? "diskMountCallback"
                     : slot == Slot::Unmount ? "diskUnmountCallback"
                                             : "diskEjectCallback";
  console::plainLine(name);

  if (dissenter) {
    auto status = da::DADissenterGetStatus(dissenter);
    std::string line = "Dissenter status: " + std::to_string(status);
    // Only mount answers append the status text to the log line.
    if (slot == Slot::Mount) line += ", " + daReturnDescription(status);
    console::plainLine(line);
    auto text = da::DADissenterGetStatusString(dissenter);
    if (text) console::plainLine("Dissenter status string: " + *text);
    // take rather than takeIf is used here: whichever closure the slot holds gets this answer,
    // even one stored by a later request of the same kind.
    if (auto handler = take(slot)) {
      handler(DiskResult::failure(DiskDisenterError::daDissenter(status, text)));
    }
    return;
  }
  if (slot == Slot::Eject) {
    if (auto handler = take(slot)) handler(DiskResult::success());
    console::plainLine("diskEjectCallback: No Dissenter");
    return;
  }
  console::plainLine(std::string(name) + ": No Dissenter");
  if (auto handler = take(slot)) handler(DiskResult::success());
}

void DiskController::diskMountCallback(const DADiskRef& disk, const DADissenterRef& dissenter) {
  finishRequest(Slot::Mount, disk, dissenter);
}

void DiskController::diskUnmountCallback(const DADiskRef& disk, const DADissenterRef& dissenter) {
  finishRequest(Slot::Unmount, disk, dissenter);
}

void DiskController::diskEjectCallback(const DADiskRef& disk, const DADissenterRef& dissenter) {
  finishRequest(Slot::Eject, disk, dissenter);
}

void DiskController::diskRenameCallback(const DADiskRef& /*disk*/,
                                        const DADissenterRef& dissenter) {
  console::debugLine("diskRenameCallback");
  if (dissenter) {
    auto status = da::DADissenterGetStatus(dissenter);
    console::debugLine("Dissenter status: " + daReturnDescription(status));
    if (auto handler = take(Slot::Rename)) {
      handler(DiskResult::failure(
          DiskDisenterError::daDissenter(status, da::DADissenterGetStatusString(dissenter))));
    }
    return;
  }
  console::debugLine("diskRenameCallback: No Dissenter, rename success");
  if (auto handler = take(Slot::Rename)) handler(DiskResult::success());
}

}  // namespace app::disks
