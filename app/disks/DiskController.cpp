// The shared controller, its session and notification callbacks, and the
// known-disk set with the linking of partitions to their whole disks.
#include "app/disks/DiskController.hpp"

#include <algorithm>

#include "app/console/Console.hpp"
#include "app/disks/Diagnostics.hpp"
#include "app/disks/DiskRules.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace app::disks {

namespace da = platform::diskarb;
namespace plist = platform::plist;

namespace {

// The BSD name is the identity key; a null reference gives an empty key.
std::string keyOf(const da::DADiskRef& disk) { return disk ? disk->bsdName() : std::string(); }

}  // namespace

// ---- creation ---------------------------------------------------------------------

const std::shared_ptr<DiskController>& DiskController::shared() {
  // Made once, safely from any thread, and never released: it lives for the
  // whole run, also while callbacks still run as the process exits.
  static const auto* const instance = new std::shared_ptr<DiskController>(create());
  // The heap object is never deleted, so no destructor runs at exit while callbacks may still
  // reach it.
  return *instance;
}

std::shared_ptr<DiskController> DiskController::create(
    std::weak_ptr<DiskControllerDelegate> delegate) {
  // The object must already be owned by a shared_ptr before registerCallbacks, because
  // weak_from_this is empty until then; that is why registration happens here and not in the
  // constructor.
  std::shared_ptr<DiskController> controller(new DiskController());
  controller->delegate_ = std::move(delegate);
  controller->registerCallbacks();
  return controller;
}

// A callback running concurrently finds its weak link expired and does nothing.
DiskController::~DiskController() { unregisterCallbacks(); }

// ---- delegates --------------------------------------------------------------------

void DiskController::setDelegate(std::weak_ptr<DiskControllerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void DiskController::setDelegateAppLaunch(std::weak_ptr<DiskControllerAppLaunchDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegateAppLaunch_ = std::move(delegate);
}

void DiskController::setMountDelegate(std::weak_ptr<DiskControllerMountDelegate> delegate) {
  std::lock_guard lock(mutex_);
  mountDelegate_ = std::move(delegate);
}

std::shared_ptr<DiskControllerDelegate> DiskController::delegate() const {
  std::lock_guard lock(mutex_);
  // The result is null once the delegate is destroyed, and callers check for that.
  return delegate_.lock();
}

std::shared_ptr<DiskControllerAppLaunchDelegate> DiskController::delegateAppLaunch() const {
  std::lock_guard lock(mutex_);
  return delegateAppLaunch_.lock();
}

std::shared_ptr<DiskControllerMountDelegate> DiskController::mountDelegate() const {
  std::lock_guard lock(mutex_);
  return mountDelegate_.lock();
}

// ---- session ----------------------------------------------------------------------

da::DASessionRef DiskController::diskSession() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void DiskController::registerCallbacks() {
  std::lock_guard approvalLock(approvalMutex_);
  registerCallbacksLocked();
}

void DiskController::registerCallbacksLocked() {
  // Each registration makes a new session; refresh replaces the old one this way.
  auto session = da::DASessionCreate();
  {
    std::lock_guard lock(mutex_);
    session_ = session;
  }
  // Callbacks run on the global queue, not the main thread, which is why every shared field is
  // locked.
  da::DASessionSetDispatchQueue(session, platform::dispatch::globalQueue());

  // The session holds the callbacks and the controller may go away first:
  // each callback reaches the controller through a weak link.
  std::weak_ptr<DiskController> weak = weak_from_this();
  std::vector<da::DACallbackToken> tokens;
  tokens.push_back(da::DARegisterDiskAppearedCallback(session, [weak](const DADiskRef& disk) {
    if (auto self = weak.lock()) self->diskAppearedCallback(disk);
  }));
  tokens.push_back(da::DARegisterDiskDisappearedCallback(session, [weak](const DADiskRef& disk) {
    if (auto self = weak.lock()) self->diskDisappearedCallback(disk);
  }));
  tokens.push_back(da::DARegisterDiskDescriptionChangedCallback(
      session, [weak](const DADiskRef& disk, const std::vector<std::string>& keys) {
        if (auto self = weak.lock()) self->diskDescriptionChangedCallback(disk, keys);
      }));
  tokens.push_back(da::DARegisterDiskPeekCallback(session, 0, [weak](const DADiskRef& disk) {
    if (auto self = weak.lock()) self->diskPeekCallback(disk);
  }));
  // The array holds one flag per kind. The flags are read under mutex_ and acted on after it is
  // released, because registerApprovalLocked takes mutex_ through diskSession.
  bool listed[3] = {};
  {
    std::lock_guard lock(mutex_);
    notificationTokens_ = std::move(tokens);
    for (std::size_t i = 0; i < approvals_.size(); ++i) listed[i] = !approvals_[i].entries.empty();
  }
  // Approval entries that are still listed keep refusing on the new session.
  for (auto kind : {ApprovalKind::Mount, ApprovalKind::Unmount, ApprovalKind::Eject}) {
    if (listed[static_cast<std::size_t>(kind)]) registerApprovalLocked(kind);
  }
}

void DiskController::unregisterCallbacks() {
  std::lock_guard approvalLock(approvalMutex_);
  unregisterCallbacksLocked();
}

void DiskController::unregisterCallbacksLocked() {
  da::DASessionRef session;
  std::vector<da::DACallbackToken> tokens;
  {
    std::lock_guard lock(mutex_);
    session = session_;
    tokens = std::move(notificationTokens_);
    // Clearing after the move leaves the moved-from vector definitely empty.
    notificationTokens_.clear();
  }
  // The tokens are unregistered from the session they were made on.
  for (auto token : tokens) da::DAUnregisterCallback(session, token);
  for (auto kind : {ApprovalKind::Mount, ApprovalKind::Unmount, ApprovalKind::Eject}) {
    unregisterApprovalLocked(kind);
  }
}

void DiskController::refresh() {
  std::lock_guard approvalLock(approvalMutex_);
  // The order is unregister, clear the known disks, then register again. Approval entries are not
  // cleared, so they are re-registered on the new session.
  unregisterCallbacksLocked();
  {
    std::lock_guard lock(mutex_);
    known_.clear();
  }
  registerCallbacksLocked();
}

// ---- notification callbacks -------------------------------------------------------

void DiskController::diskAppearedCallback(const DADiskRef& disk) {
  console::debugLine("[\u2795]diskAppearedCallback:" + (disk ? disk->description() : ""));
  // A device already known is neither added again nor reported to the delegates again.
  if (findKnownDisk(disk)) return;
  auto fresh = Disk::create(disk);
  addOrUpdateDisk(fresh);
  if (auto d = delegate()) d->diskAppeared(fresh);
  if (auto d = delegateAppLaunch()) d->diskAppearedAtAppLoad(fresh);
}

void DiskController::diskDisappearedCallback(const DADiskRef& disk) {
  console::debugLine("[\u2796]-diskDisappearedCallback:" + (disk ? disk->description() : ""));
  DiskPtr gone;
  {
    std::lock_guard lock(mutex_);
    gone = findKnownDiskLocked(disk);
    // Erasing by identity key drops the controller's hold; a child that nothing else holds then
    // falls out of its parent's children.
    if (gone) known_.erase(gone->identityKey());
  }
  if (!gone) return;
  if (auto d = delegate()) d->diskDisappeared(gone);
}

void DiskController::diskDescriptionChangedCallback(const DADiskRef& disk,
                                                    const std::vector<std::string>& keys) {
  auto known = findKnownDisk(disk);
  if (!known) return;
  // The snapshots are replaced in place, so everyone holding this Disk sees the new values.
  known->refreshDescriptions();
  if (auto d = delegate()) d->diskDescriptionChanged(known, keys);
}

void DiskController::diskPeekCallback(const DADiskRef& disk) {
  console::debugLine("[\u2795]diskPeekCallback:" + (disk ? disk->description() : ""));
}

// ---- the known disks --------------------------------------------------------------

DiskPtr DiskController::findKnownDiskLocked(const DADiskRef& disk) const {
  if (!disk) return nullptr;
  auto it = known_.find(keyOf(disk));
  return it == known_.end() ? nullptr : it->second;
}

void DiskController::insertKnownLocked(const DiskPtr& disk) {
  // emplace does not overwrite: when an equal member exists, the new object is not stored.
  known_.emplace(disk->identityKey(), disk);  // an equal member stays
}

DiskPtr DiskController::findKnownDisk(const DADiskRef& disk) const {
  std::lock_guard lock(mutex_);
  return findKnownDiskLocked(disk);
}

DiskSet DiskController::knownDisks() const {
  std::lock_guard lock(mutex_);
  DiskSet all;
  for (const auto& [key, disk] : known_) all.insert(disk);
  return all;
}

DiskSet DiskController::knownDisks(const Dictionary& matching) const {
  return disk_rules::filter(knownDisks(), matching, /*lenient=*/true);
}

std::map<std::string, std::string> DiskController::mountedVolumePathBsdNameDict() const {
  std::lock_guard lock(mutex_);
  return mountedVolumePathBsdName_;
}

void DiskController::reloadDisk(const DADiskRef& diskRef, const DiskPtr& disk) {
  if (!disk) return;
  std::lock_guard lock(mutex_);
  reloadDiskLocked(diskRef, disk);
}

void DiskController::reloadDiskLocked(const DADiskRef& diskRef, const DiskPtr& disk) {
  // Whatever object is known for the device is dropped first, so `disk` replaces it. The parent
  // becomes a freshly created Disk of the whole disk, with snapshots loaded while mutex_ is held.
  if (auto member = findKnownDiskLocked(diskRef)) known_.erase(member->identityKey());
  if (auto whole = da::DADiskCopyWholeDisk(diskRef)) disk->setParent(Disk::create(whole));
  insertKnownLocked(disk);
}

void DiskController::addOrUpdateDisk(const DiskPtr& disk) {
  if (!disk) return;
  // A unique_lock lets the not-found branch release the lock before printing.
  std::unique_lock lock(mutex_);

  // 1. Remember the BSD name mounted at the volume's path.
  if (auto url = disk->volumePath()) {
    // Volume path maps to BSD name; a disk without a BSD name is recorded as "".
    if (auto path = url->path()) mountedVolumePathBsdName_[*path] = disk->bsdName().value_or("");
  }
  // 2. Record the disk (an equal member stays).
  insertKnownLocked(disk);
  // 3. The disk-information text of the feedback.
  std::string info = "Visuable Disk - ";
  if (auto description = disk->copyDiskDescription())
    info += plist::Value(*description).description();
  diagnostics::insertDiskInfo(std::move(info));

  // 4. A whole disk: only a CoreStorage one is linked, to its host disk.
  if (disk->isWhole()) {
    auto devicePath = disk->devicePath();
    // A whole disk that is not CoreStorage, or that has no device path, gets no parent.
    if (!disk->isCoreStorage() || !devicePath) return;
    // The host is another disk: a disk lacking the leaf key would otherwise
    // match itself under the lenient rule.
    DiskSet all;
    for (const auto& [key, member] : known_) {
      if (!member->isEqual(*disk)) all.insert(member);
    }
    auto hosts = disk_rules::filter(all,
                                    Dictionary{
                                        {da::kDADiskDescriptionDevicePathKey, *devicePath},
                                        {da::kDADiskDescriptionMediaWholeKey, true},
                                        {da::kDADiskDescriptionMediaLeafKey, false},
                                    },
                                    /*lenient=*/true);
    if (hosts.empty()) {
      lock.unlock();
      console::plainLine("Couldn't find the WHOLE disk, this should really be handled");
      return;
    }
    // hosts is ordered by BSD name, so the lowest-named match becomes the host.
    const auto& host = *hosts.begin();
    disk->setParent(host);
    host->addChild(disk);
    return;
  }

  // 5. A partition or volume: link it to its whole disk.
  auto wholeRef = da::DADiskCopyWholeDisk(disk->diskRef());
  if (!wholeRef) return;
  if (auto known = findKnownDiskLocked(wholeRef)) {  // 6.
    disk->setParent(known);
    // This replaces the parent set just above with a fresh Disk of the whole disk, and makes
    // `disk` the known entry for its device.
    reloadDiskLocked(disk->diskRef(), disk);
    known->addChild(disk);
    // known is reinserted in its own place, and its parent becomes a new Disk of whatever
    // DADiskCopyWholeDisk returns for it.
    reloadDiskLocked(known->diskRef(), known);
  } else {  // 7.
    auto whole = Disk::create(wholeRef);
    whole->addChild(disk);
    insertKnownLocked(whole);
    disk->setParent(whole);
    reloadDiskLocked(disk->diskRef(), disk);
  }
  // 8. The parent now is the Disk that reloadDisk built; it becomes the known
  //    entry for the whole disk.
  if (auto parent = disk->parent()) {
    parent->addChild(disk);
    // Trace: disk1s1 appears while W is known for disk1. At 855 its parent is W; at 856 its parent
    // becomes a fresh P; then W gets the child and is re-entered; here P gets the child and
    // replaces W as the known entry for disk1.
    reloadDiskLocked(parent->diskRef(), parent);
  }
}

// ---- what the disk list shows -----------------------------------------------------

DiskPtr DiskController::systemDisk() const {
  auto session = diskSession();
  auto root = da::DADiskCreateFromVolumePath(session, plist::Url::fileUrl("/", true));
  if (!root) return nullptr;
  // The root volume's disk is built fresh on every call with isSystem set, not taken from the
  // known set.
  return Disk::create(root, /*isSystem=*/true);
}

std::vector<DiskPtr> DiskController::visibleDisks() const {
  std::vector<DiskPtr> members;
  {
    std::lock_guard lock(mutex_);
    members.reserve(known_.size());
    for (const auto& [key, disk] : known_) members.push_back(disk);
  }
  struct Entry {
    std::optional<std::string> name;
    DiskPtr disk;
  };
  std::vector<Entry> shown;
  shown.reserve(members.size());
  for (auto& disk : members) {
    if (disk->isVisible()) shown.push_back({disk->bsdName(), std::move(disk)});
  }
  // Names sort by plain string comparison, so "disk10" comes before "disk2". Disks without a BSD
  // name go last, and stable_sort keeps ties in their gathered order.
  std::stable_sort(shown.begin(), shown.end(), [](const Entry& a, const Entry& b) {
    if (a.name && b.name) return *a.name < *b.name;
    return a.name.has_value() && !b.name.has_value();
  });

  std::vector<DiskPtr> list;
  list.reserve(shown.size() + 1);
  // The system disk always comes first when the root volume resolves.
  if (auto system = systemDisk()) list.push_back(std::move(system));
  for (auto& entry : shown) list.push_back(std::move(entry.disk));
  return list;
}

}  // namespace app::disks
