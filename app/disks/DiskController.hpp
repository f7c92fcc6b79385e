// The one shared object through which the application sees disks. It owns a
// disk-arbitration session on the global queue, keeps the set of known Disk
// objects up to date from the session's notifications, links partitions to
// their whole disks, remembers which BSD name was mounted at which path,
// tells three delegates what happened, runs mount, unmount, eject and rename
// requests with one pending completion per kind, and lets callers refuse the
// mounting, unmounting or ejecting of disks (approval entries).
//
// Threads: notification callbacks, completions and approval callbacks run on
// the session's queue (the global concurrent queue); the user interface
// calls in from the main thread. The known set, the mount-point map, the
// delegates, the completion slots and the approval lists sit behind one
// mutex; no delegate, completion, approval or request call runs while it is
// held (recording and rebuilding a disk do read disk descriptions and
// registry properties under it, so that each runs as one step). The session,
// the known set and the approval lists belong to the controller object (the
// application has one: `shared()`).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/disks/Disk.hpp"
#include "app/disks/DiskControllerDelegates.hpp"
#include "app/disks/DiskDisenterError.hpp"
#include "app/helperclient/KextCommunicable.hpp"
#include "app/helperclient/PrivilegedDiskOperations.hpp"
#include "platform/diskarb/Disk.hpp"
#include "platform/diskarb/Dissenter.hpp"
#include "platform/diskarb/Session.hpp"
#include "platform/plist/Value.hpp"

namespace app::disks {

// One approval entry: refuses the disk `disk`, or every disk matching all of
// `rules`, with `message`. Exactly one of the two is set.
struct ApprovalEntry {
  std::string message;
  DiskPtr disk;
  std::optional<platform::plist::Dictionary> rules;

  // Equal message and the same disk, or equal message and equal rules.
  friend bool operator==(const ApprovalEntry& a, const ApprovalEntry& b);
};

enum class ApprovalKind { Mount = 0, Unmount = 1, Eject = 2 };

// Through its helper connection (XPNConnectable) it also erases and repairs
// disks and talks to the driver (PrivilegedDiskOperations, KextCommunicable).
class DiskController : public std::enable_shared_from_this<DiskController>,
                       public helperclient::KextCommunicable,
                       public helperclient::PrivilegedDiskOperations {
 public:
  using DADiskRef = platform::diskarb::DADiskRef;
  using DADissenterRef = platform::diskarb::DADissenterRef;
  using Dictionary = platform::plist::Dictionary;

  // The shared controller, created (and its callbacks registered) on first
  // use, exactly once even when first used from several threads.
  static const std::shared_ptr<DiskController>& shared();
  // A separate controller with `delegate` set before its callbacks are
  // registered; it unregisters them when it is released.
  static std::shared_ptr<DiskController> create(
      std::weak_ptr<DiskControllerDelegate> delegate = {});
  ~DiskController();

  DiskController(const DiskController&) = delete;
  DiskController& operator=(const DiskController&) = delete;

  // ---- delegates (held weakly) ----
  void setDelegate(std::weak_ptr<DiskControllerDelegate> delegate);
  void setDelegateAppLaunch(std::weak_ptr<DiskControllerAppLaunchDelegate> delegate);
  void setMountDelegate(std::weak_ptr<DiskControllerMountDelegate> delegate);
  std::shared_ptr<DiskControllerDelegate> delegate() const;
  std::shared_ptr<DiskControllerAppLaunchDelegate> delegateAppLaunch() const;
  std::shared_ptr<DiskControllerMountDelegate> mountDelegate() const;

  // ---- the session and the known disks ----
  platform::diskarb::DASessionRef diskSession() const;
  // A new session on the global queue with the appeared, disappeared,
  // description-changed and peek callbacks (the previous session is dropped).
  // Approval entries that are listed get their callbacks on the new session.
  void registerCallbacks();
  // Unregisters those four, and the approval callbacks in use; the session stays.
  void unregisterCallbacks();
  // Forgets every known disk and registers again on a new session, which
  // announces every present disk again. Approval entries are kept and their
  // callbacks registered again on the new session.
  void refresh();

  // A new Disk for the volume mounted at "/", marked as the system disk; not
  // recorded. Null when no disk is mounted at "/".
  DiskPtr systemDisk() const;
  // The system disk (when there is one), then the known disks that pass
  // isVisible, sorted by bsdName as plain strings (stably; disks without a
  // bsdName after the others).
  std::vector<DiskPtr> visibleDisks() const;
  // The known Disk for a disk object; null when none.
  DiskPtr findKnownDisk(const DADiskRef& disk) const;
  // Replaces the known entry for `diskRef` by `disk` and gives `disk` a
  // freshly built Disk for its whole disk as parent.
  void reloadDisk(const DADiskRef& diskRef, const DiskPtr& disk);
  DiskSet knownDisks() const;
  // The known disks for which every pair holds (lenient rule: a key that a
  // disk has nowhere holds for the value false or the empty string).
  DiskSet knownDisks(const Dictionary& matching) const;
  // Records a disk: its mount point, the known set, the disk-information
  // text, and the link to its whole disk. A partition ends up with a freshly
  // built Disk for its whole disk as parent, which becomes the known entry
  // for the whole disk and has this partition as child; partitions recorded
  // earlier keep (and own) the parent objects they were given then, so the
  // known whole-disk entry's `children` hold only the partitions linked
  // through it. ejectWholeDisk therefore also looks at every known disk
  // linked to the whole disk.
  void addOrUpdateDisk(const DiskPtr& disk);
  // Mount-point path -> BSD name ("" for a volume without one). Only grows.
  std::map<std::string, std::string> mountedVolumePathBsdNameDict() const;

  // ---- notification callbacks (as the session calls them) ----
  void diskAppearedCallback(const DADiskRef& disk);
  void diskDisappearedCallback(const DADiskRef& disk);
  void diskDescriptionChangedCallback(const DADiskRef& disk, const std::vector<std::string>& keys);
  void diskPeekCallback(const DADiskRef& disk);

  // ---- requests: each stores its completion in the kind's one slot,
  //      replacing (and so dropping) any closure stored before ----
  void mountDisk(const DiskPtr& disk, DiskCompletionHandler completion) override;
  void unmountDisk(const DiskPtr& disk, DiskCompletionHandler completion);
  void renameDisk(const DiskPtr& disk, const std::string& name, DiskCompletionHandler completion);
  // Unmounts every open volume of the disk's known whole disk, waits for all
  // of those unmounts (blocking the caller), then ejects the whole disk.
  void ejectWholeDisk(const DiskPtr& disk, DiskCompletionHandler completion);
  // Unmounts and ejects the device of a mounted volume through the
  // workspace, synchronously; the completion is called directly.
  void unmountAndEjectVolume(const DiskPtr& disk, const DiskCompletionHandler& completion);

  // ---- completion callbacks (as disk arbitration calls them) ----
  void diskMountCallback(const DADiskRef& disk, const DADissenterRef& dissenter);
  void diskUnmountCallback(const DADiskRef& disk, const DADissenterRef& dissenter);
  void diskEjectCallback(const DADiskRef& disk, const DADissenterRef& dissenter);
  void diskRenameCallback(const DADiskRef& disk, const DADissenterRef& dissenter);
  // The same callbacks as disk-arbitration callback objects bound to this
  // controller (they do nothing once the controller is gone). An eject
  // usually makes its disk disappear before the answer arrives: the eject
  // callback made for `ejected` answers for that Disk when the known set no
  // longer holds it.
  // `requested` is the disk the request was sent for: its answer still
  // reaches the stored closure when that disk has gone away meanwhile.
  platform::diskarb::DADiskMountCallback mountCallback(DiskPtr requested = nullptr);
  platform::diskarb::DADiskUnmountCallback unmountCallback(DiskPtr requested = nullptr);
  platform::diskarb::DADiskEjectCallback ejectCallback(DiskPtr requested = nullptr);
  platform::diskarb::DADiskRenameCallback renameCallback();

  // ---- approval ----
  // The members of `disks` for which every rule holds (strict rule).
  static DiskSet disks(const Dictionary& matching, const DiskSet& in);
  void addMountApproval(const DiskPtr& disk, std::optional<std::string> message = {});
  void addMountApproval(const Dictionary& rules, std::optional<std::string> message = {});
  void removeMountApproval(const DiskPtr& disk);
  void removeMountApproval(const Dictionary& rules);
  void addUnmountApproval(const DiskPtr& disk, std::optional<std::string> message = {});
  void addUnmountApproval(const Dictionary& rules, std::optional<std::string> message = {});
  void removeUnmountApproval(const DiskPtr& disk);
  void removeUnmountApproval(const Dictionary& rules);
  void addEjectApproval(const DiskPtr& disk, std::optional<std::string> message = {});
  void addEjectApproval(const Dictionary& rules, std::optional<std::string> message = {});
  void removeEjectApproval(const DiskPtr& disk);
  void removeEjectApproval(const Dictionary& rules);
  // The entries of a kind, in the order they were added.
  std::vector<ApprovalEntry> approvals(ApprovalKind kind) const;
  // True while the kind's approval callback is registered with the session.
  bool isApprovalCallbackRegistered(ApprovalKind kind) const;
  // The decision of the kind's approval callback for a disk: null approves,
  // else a dissenter with kDAReturnNotPermitted and the entry's message.
  DADissenterRef approvalCallback(ApprovalKind kind, const DADiskRef& disk);
  // The known Disk for the whole disk of `disk`; null when there is none.
  DiskPtr wholeDiskOfDisk(const DiskPtr& disk) const;

 private:
  DiskController() = default;

  enum class Slot { Mount = 0, Unmount = 1, Eject = 2, Rename = 3 };
  struct HandlerSlot {
    DiskCompletionHandler handler;
    std::uint64_t generation = 0;  // counts the closures stored
  };
  struct ApprovalList {
    std::vector<ApprovalEntry> entries;            // guarded by mutex_
    platform::diskarb::DACallbackToken token = 0;  // guarded by approvalMutex_
  };

  // Each expects approvalMutex_ to be held.
  void registerCallbacksLocked();
  void unregisterCallbacksLocked();
  // Each expects mutex_ to be held.
  DiskPtr findKnownDiskLocked(const DADiskRef& disk) const;
  void reloadDiskLocked(const DADiskRef& diskRef, const DiskPtr& disk);
  void insertKnownLocked(const DiskPtr& disk);

  std::uint64_t store(Slot slot, DiskCompletionHandler handler);
  // Takes the slot's closure out (the slot is then empty).
  DiskCompletionHandler take(Slot slot);
  // Takes it out only while it is still the closure stored as `generation`.
  DiskCompletionHandler takeIf(Slot slot, std::uint64_t generation);
  // The shared steps of the mount, unmount and eject answers.
  void finishRequest(Slot slot, const DADiskRef& disk, const DADissenterRef& dissenter,
                     const DiskPtr& requested = nullptr);

  void addApproval(ApprovalKind kind, ApprovalEntry entry);
  template <typename Drop>
  void removeApprovals(ApprovalKind kind, Drop drop, bool sayDropped);
  // Registers the kind's approval callback on the current session; expects
  // approvalMutex_ to be held.
  void registerApprovalLocked(ApprovalKind kind);
  void unregisterApprovalLocked(ApprovalKind kind);

  mutable std::mutex mutex_;
  platform::diskarb::DASessionRef session_;
  std::vector<platform::diskarb::DACallbackToken> notificationTokens_;
  std::map<std::string, DiskPtr> known_;  // by BSD name of the disk reference
  std::map<std::string, std::string> mountedVolumePathBsdName_;
  std::weak_ptr<DiskControllerDelegate> delegate_;
  std::weak_ptr<DiskControllerAppLaunchDelegate> delegateAppLaunch_;
  std::weak_ptr<DiskControllerMountDelegate> mountDelegate_;
  std::array<HandlerSlot, 4> slots_;

  // Serialises the approval operations with the registrations that follow
  // from them; approval callbacks never take it.
  mutable std::mutex approvalMutex_;
  std::array<ApprovalList, 3> approvals_;
};

}  // namespace app::disks
