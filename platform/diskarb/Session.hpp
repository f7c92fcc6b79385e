// A disk-arbitration session (DASession) with its notification callbacks,
// requests and approval callbacks. Backed by udisks2 over the system D-Bus
// (or by the scripted backend in unit tests, see Backend.hpp).
//
// Threads: a session delivers nothing until it is given a queue
// (DASessionSetDispatchQueue, normally dispatch::globalQueue()). Its
// appeared, disappeared, description-changed and peek callbacks then run on
// that queue one at a time, in the order the changes happened; request
// completions and approval callbacks also run on that queue (the
// completion on the queue of the session the disk object was made from).
// Nothing ever runs on the thread that registered or started it.
//
// Approval: the platform lets a process approve every mount, unmount and
// eject on the machine. Linux has no machine-wide approval, so approval
// callbacks here are process-wide: every request made through this layer in
// this process asks the approval callbacks of all its sessions first, and the
// first dissenter refuses the request (the request then completes with that
// dissenter and never reaches udisks2). Requests from other programs are not
// seen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/diskarb/Backend.hpp"
#include "platform/diskarb/Disk.hpp"
#include "platform/diskarb/Dissenter.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/plist/Value.hpp"

namespace platform::diskarb {

// ---- callback types -----------------------------------------------------------

using DADiskAppearedCallback = std::function<void(const DADiskRef& disk)>;
using DADiskDisappearedCallback = std::function<void(const DADiskRef& disk)>;
// `keys`: the description keys whose values changed, added or went away.
using DADiskDescriptionChangedCallback =
    std::function<void(const DADiskRef& disk, const std::vector<std::string>& keys)>;
using DADiskPeekCallback = std::function<void(const DADiskRef& disk)>;

// Request completions: `dissenter` is null on success.
using DADiskMountCallback =
    std::function<void(const DADiskRef& disk, const DADissenterRef& dissenter)>;
using DADiskUnmountCallback = DADiskMountCallback;
using DADiskEjectCallback = DADiskMountCallback;
using DADiskRenameCallback = DADiskMountCallback;

// Approval callbacks: return null to approve, a dissenter to refuse.
using DADiskMountApprovalCallback = std::function<DADissenterRef(const DADiskRef& disk)>;
using DADiskUnmountApprovalCallback = DADiskMountApprovalCallback;
using DADiskEjectApprovalCallback = DADiskMountApprovalCallback;

// Identifies one registration for DAUnregisterCallback (0 is never used).
using DACallbackToken = std::uint64_t;

// ---- options ------------------------------------------------------------------

using DADiskMountOptions = std::uint32_t;
inline constexpr DADiskMountOptions kDADiskMountOptionDefault = 0x00000000;
// Mount every volume of the whole disk (mount is asked of each partition).
inline constexpr DADiskMountOptions kDADiskMountOptionWhole = 0x00000001;

using DADiskUnmountOptions = std::uint32_t;
inline constexpr DADiskUnmountOptions kDADiskUnmountOptionDefault = 0x00000000;
// Unmount every mounted volume of the disk's whole disk.
inline constexpr DADiskUnmountOptions kDADiskUnmountOptionWhole = 0x00000001;
// Unmount even when files are open (udisks2's "force").
inline constexpr DADiskUnmountOptions kDADiskUnmountOptionForce = 0x00080000;

using DADiskEjectOptions = std::uint32_t;
inline constexpr DADiskEjectOptions kDADiskEjectOptionDefault = 0x00000000;

using DADiskRenameOptions = std::uint32_t;
inline constexpr DADiskRenameOptions kDADiskRenameOptionDefault = 0x00000000;

// ---- the session --------------------------------------------------------------

class DASession;
using DASessionRef = std::shared_ptr<DASession>;

// A new session on the installed backend (udisks2 unless a test installed
// another). Never null: when udisks2 cannot be reached the session sees no
// disks and every request completes with a kDAReturnNotReady dissenter that
// says why.
DASessionRef DASessionCreate();
DASessionRef DASessionCreate(BackendPtr backend);

// Schedules the session's callbacks on `queue`; null stops delivery (events
// that happen meanwhile are dropped, as for an unscheduled session).
void DASessionSetDispatchQueue(const DASessionRef& session, dispatch::QueuePtr queue);

// The notification callbacks, each for every disk (no match dictionary). A new
// appeared registration is told of every disk present at that moment, then
// of every later one.
DACallbackToken DARegisterDiskAppearedCallback(const DASessionRef& session,
                                               DADiskAppearedCallback callback);
DACallbackToken DARegisterDiskDisappearedCallback(const DASessionRef& session,
                                                  DADiskDisappearedCallback callback);
// With no watch list: every key.
DACallbackToken DARegisterDiskDescriptionChangedCallback(const DASessionRef& session,
                                                         DADiskDescriptionChangedCallback callback);
// Called for a disk just before the appeared callbacks hear of it; callbacks
// of lower order first.
DACallbackToken DARegisterDiskPeekCallback(const DASessionRef& session, std::int32_t order,
                                           DADiskPeekCallback callback);

DACallbackToken DARegisterDiskMountApprovalCallback(const DASessionRef& session,
                                                    DADiskMountApprovalCallback callback);
DACallbackToken DARegisterDiskUnmountApprovalCallback(const DASessionRef& session,
                                                      DADiskUnmountApprovalCallback callback);
DACallbackToken DARegisterDiskEjectApprovalCallback(const DASessionRef& session,
                                                    DADiskEjectApprovalCallback callback);

// Removes any registration above; an unknown or already removed token is
// ignored. A callback already queued when it is removed no longer runs.
void DAUnregisterCallback(const DASessionRef& session, DACallbackToken token);

// ---- requests -----------------------------------------------------------------
// Each request completes exactly once (when a callback is given) on the queue
// of the disk's session: with no dissenter on success, or a dissenter with a
// kDAReturn status and the backend's message. A session without a queue
// completes nothing. Failures: kDAReturnNotFound (the disk is gone),
// kDAReturnNotPermitted (an approval callback refused, or the backend does
// not allow the option or operation), kDAReturnNotPrivileged (not
// authorised), kDAReturnBusy (in use), kDAReturnNotMounted,
// kDAReturnUnsupported (e.g. a mount point other than the default, or no file
// system), kDAReturnNotReady (udisks2 not reachable), kDAReturnError.

// Mounts at the default mount point. `path` must be empty (udisks2 chooses
// the mount point; another path completes with kDAReturnUnsupported).
void DADiskMount(const DADiskRef& disk, const std::optional<plist::Url>& path,
                 DADiskMountOptions options, DADiskMountCallback callback);
// As DADiskMount, with mount options: each argument is one option ("ro",
// "uid=1000"); an argument "-o" is skipped and a comma-separated argument
// counts as several options.
void DADiskMountWithArguments(const DADiskRef& disk, const std::optional<plist::Url>& path,
                              DADiskMountOptions options, DADiskMountCallback callback,
                              std::vector<std::string> arguments);
void DADiskUnmount(const DADiskRef& disk, DADiskUnmountOptions options,
                   DADiskUnmountCallback callback);
// Ejects removable media; a loop device (and with it its partitions) is detached.
void DADiskEject(const DADiskRef& disk, DADiskEjectOptions options, DADiskEjectCallback callback);
// Sets the volume's name (its file-system label), mounted or not.
void DADiskRename(const DADiskRef& disk, const std::string& name, DADiskRenameOptions options,
                  DADiskRenameCallback callback);

}  // namespace platform::diskarb
