// Approval entries: refusing the mounting, unmounting or ejecting of one disk
// or of every disk matching rules, the approval callbacks that decide, and
// the selection of disks by rules.
#include <algorithm>

#include "app/console/Console.hpp"
#include "app/disks/DiskController.hpp"
#include "app/disks/DiskRules.hpp"
#include "platform/diskarb/Return.hpp"

namespace app::disks {

namespace da = platform::diskarb;
namespace plist = platform::plist;

// Two entries are equal when their messages match and then either both carry rules with equal
// plist values, or neither carries rules and their disks are the same device; two null disks count
// as equal. A rules entry never equals a disk entry, so addApproval can hold both kinds for one
// disk.
bool operator==(const ApprovalEntry& a, const ApprovalEntry& b) {
  if (a.message != b.message) return false;
  if (a.rules || b.rules) {
    return a.rules && b.rules && plist::Value(*a.rules) == plist::Value(*b.rules);
  }
  return DiskPtrEqual()(a.disk, b.disk);
}

namespace {

// The enum's underlying value indexes approvals_ directly, so each kind's value must stay inside
// that array's bounds.
std::size_t indexOf(ApprovalKind kind) { return static_cast<std::size_t>(kind); }

// Whether `entry` refuses `disk`: a rules entry when it has at least one rule
// and the disk's description has every key with an equal value; a disk entry
// when it names the same disk.
bool refuses(const ApprovalEntry& entry, const Disk& disk) {
  if (entry.rules) {
    // An empty rules dictionary would pass all_of for every disk, so it is caught here and refuses
    // nothing. For example, rules {A: 1, B: true} refuse a disk whose description has A equal to 1
    // and B equal to true, and let a disk without B through.
    if (entry.rules->empty()) return false;
    auto description = disk.diskDescription();
    // A disk without a description snapshot is never refused by a rules entry.
    if (!description) return false;
    return std::all_of(entry.rules->begin(), entry.rules->end(), [&](const auto& rule) {
      auto it = description->find(rule.first);
      return it != description->end() && it->second == rule.second;
    });
  }
  // A disk entry whose disk is null refuses nothing.
  return entry.disk && entry.disk->isEqual(disk);
}

}  // namespace

// ---- registration -----------------------------------------------------------------

void DiskController::registerApprovalLocked(ApprovalKind kind) {
  auto& list = approvals_[indexOf(kind)];
  // A nonzero token means the callback is already registered, so a second call does nothing.
  // Callers hold approvalMutex_, which keeps register and unregister from interleaving.
  if (list.token != 0) return;
  auto session = diskSession();
  // The callback holds only a weak link: once the controller is gone, it returns a null dissenter,
  // which approves the disk.
  auto callback = [weak = weak_from_this(), kind](const DADiskRef& disk) -> DADissenterRef {
    auto self = weak.lock();
    return self ? self->approvalCallback(kind, disk) : nullptr;
  };
  switch (kind) {
    case ApprovalKind::Mount:
      list.token = da::DARegisterDiskMountApprovalCallback(session, callback);
      break;
    case ApprovalKind::Unmount:
      list.token = da::DARegisterDiskUnmountApprovalCallback(session, callback);
      break;
    case ApprovalKind::Eject:
      list.token = da::DARegisterDiskEjectApprovalCallback(session, callback);
      break;
  }
}

void DiskController::unregisterApprovalLocked(ApprovalKind kind) {
  auto& list = approvals_[indexOf(kind)];
  if (list.token == 0) return;
  da::DAUnregisterCallback(diskSession(), list.token);
  list.token = 0;
}

bool DiskController::isApprovalCallbackRegistered(ApprovalKind kind) const {
  std::lock_guard lock(approvalMutex_);
  return approvals_[indexOf(kind)].token != 0;
}

// ---- adding and removing ----------------------------------------------------------

void DiskController::addApproval(ApprovalKind kind, ApprovalEntry entry) {
  // approvalMutex_ spans the whole change, so no removal can unregister between the emptiness
  // check and the insert. mutex_ is taken only around the entry list because
  // registerApprovalLocked reaches diskSession, which locks mutex_ itself, and a std::mutex cannot
  // be locked twice.
  std::lock_guard approvalLock(approvalMutex_);
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = approvals_[indexOf(kind)].entries.empty();
  }
  // The callback is registered before the first entry goes in.
  if (wasEmpty) registerApprovalLocked(kind);
  std::lock_guard lock(mutex_);
  auto& entries = approvals_[indexOf(kind)].entries;
  // An entry equal to a listed one by operator== is not added twice.
  if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return;
  entries.push_back(std::move(entry));
}

template <typename Drop>
void DiskController::removeApprovals(ApprovalKind kind, Drop drop, bool sayDropped) {
  std::lock_guard approvalLock(approvalMutex_);
  std::size_t dropped = 0;
  bool nowEmpty = false;
  {
    std::lock_guard lock(mutex_);
    auto& entries = approvals_[indexOf(kind)].entries;
    // stable_partition keeps the kept entries in their order, so the first refusing entry, and the
    // message it gives, stays the same.
    auto kept = std::stable_partition(entries.begin(), entries.end(),
                                      [&](const ApprovalEntry& e) { return !drop(e); });
    dropped = static_cast<std::size_t>(entries.end() - kept);
    entries.erase(kept, entries.end());
    nowEmpty = entries.empty();
  }
  if (sayDropped) {
    // One line is printed per dropped entry, and only by the disk-entry removals.
    for (std::size_t i = 0; i < dropped; ++i) console::plainLine("Disks are equal!");
  }
  // Once the list is empty the callback is dropped; when the list was already empty the token is 0
  // and nothing happens.
  if (nowEmpty) unregisterApprovalLocked(kind);
}

namespace {

ApprovalEntry diskEntry(const DiskPtr& disk, std::optional<std::string> message) {
  // A missing message becomes the empty string, so adding a disk with no message and with "" gives
  // duplicates.
  return ApprovalEntry{message.value_or(""), disk, std::nullopt};
}

ApprovalEntry rulesEntry(const plist::Dictionary& rules, std::optional<std::string> message) {
  return ApprovalEntry{message.value_or(""), nullptr, rules};
}

auto sameDisk(const DiskPtr& disk) {
  return [disk](const ApprovalEntry& e) {
    // Only disk entries match; a null disk argument removes nothing.
    return !e.rules && e.disk && disk && e.disk->isEqual(*disk);
  };
}

auto equalRules(const plist::Dictionary& rules) {
  return [rules](const ApprovalEntry& e) {
    // The whole dictionary must be equal, not a subset, for a rules entry to be removed.
    return e.rules && plist::Value(*e.rules) == plist::Value(rules);
  };
}

}  // namespace

void DiskController::addMountApproval(const DiskPtr& disk, std::optional<std::string> message) {
  addApproval(ApprovalKind::Mount, diskEntry(disk, std::move(message)));
}
void DiskController::addMountApproval(const Dictionary& rules, std::optional<std::string> message) {
  addApproval(ApprovalKind::Mount, rulesEntry(rules, std::move(message)));
}
void DiskController::removeMountApproval(const DiskPtr& disk) {
  removeApprovals(ApprovalKind::Mount, sameDisk(disk), true);
}
void DiskController::removeMountApproval(const Dictionary& rules) {
  removeApprovals(ApprovalKind::Mount, equalRules(rules), false);
}
void DiskController::addUnmountApproval(const DiskPtr& disk, std::optional<std::string> message) {
  addApproval(ApprovalKind::Unmount, diskEntry(disk, std::move(message)));
}
void DiskController::addUnmountApproval(const Dictionary& rules,
                                        std::optional<std::string> message) {
  addApproval(ApprovalKind::Unmount, rulesEntry(rules, std::move(message)));
}
void DiskController::removeUnmountApproval(const DiskPtr& disk) {
  removeApprovals(ApprovalKind::Unmount, sameDisk(disk), true);
}
void DiskController::removeUnmountApproval(const Dictionary& rules) {
  removeApprovals(ApprovalKind::Unmount, equalRules(rules), false);
}
void DiskController::addEjectApproval(const DiskPtr& disk, std::optional<std::string> message) {
  addApproval(ApprovalKind::Eject, diskEntry(disk, std::move(message)));
}
void DiskController::addEjectApproval(const Dictionary& rules, std::optional<std::string> message) {
  addApproval(ApprovalKind::Eject, rulesEntry(rules, std::move(message)));
}
void DiskController::removeEjectApproval(const DiskPtr& disk) {
  removeApprovals(ApprovalKind::Eject, sameDisk(disk), true);
}
void DiskController::removeEjectApproval(const Dictionary& rules) {
  removeApprovals(ApprovalKind::Eject, equalRules(rules), false);
}

std::vector<ApprovalEntry> DiskController::approvals(ApprovalKind kind) const {
  std::lock_guard lock(mutex_);
  return approvals_[indexOf(kind)].entries;
}

// ---- the decision -----------------------------------------------------------------

DiskController::DADissenterRef DiskController::approvalCallback(ApprovalKind kind,
                                                                const DADiskRef& disk) {
  // The entries are copied under the lock and checked outside it, so reading each disk's
  // description never holds the controller's lock. An empty list approves at once without looking
  // the disk up.
  std::vector<ApprovalEntry> entries;
  DiskPtr known;
  {
    std::lock_guard lock(mutex_);
    entries = approvals_[indexOf(kind)].entries;
    if (entries.empty()) return nullptr;
    known = findKnownDiskLocked(disk);
  }
  if (!known) return nullptr;  // a disk the controller does not know is approved
  // The first refusing entry in insertion order decides, and its message goes into the
  // not-permitted dissenter.
  for (const auto& entry : entries) {
    if (refuses(entry, *known))
      return da::DADissenterCreate(da::kDAReturnNotPermitted, entry.message);
  }
  return nullptr;
}

// ---- selecting disks --------------------------------------------------------------

DiskSet DiskController::disks(const Dictionary& matching, const DiskSet& in) {
  // This passes lenient=false, unlike knownDisks(matching); what lenient changes is defined in
  // disk_rules::filter.
  return disk_rules::filter(in, matching, /*lenient=*/false);
}

DiskPtr DiskController::wholeDiskOfDisk(const DiskPtr& disk) const {
  if (!disk) return nullptr;
  // Only a whole disk the controller already knows is returned; none is created, and a disk that
  // has no whole disk gives null.
  auto whole = da::DADiskCopyWholeDisk(disk->diskRef());
  return whole ? findKnownDisk(whole) : nullptr;
}

}  // namespace app::disks
