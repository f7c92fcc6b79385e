// Mount, unmount, eject and rename requests: approval first, then the
// backend; each completes exactly once on the disk's session queue.
#include <atomic>
#include <sstream>

#include "platform/diskarb/SessionImpl.hpp"

namespace platform::diskarb {

namespace {

using Start = std::function<void(const DiskRecord& record, Backend::Completion done)>;

DADissenterRef toDissenter(const Result<void>& result) {
  if (result.ok()) return nullptr;
  // A zero error code becomes kDAReturnError, so a failure never reads as success. An empty
  // message gives a dissenter with no text.
  DAReturn status = result.error().code != 0 ? result.error().code : kDAReturnError;
  const std::string& message = result.error().message;
  return DADissenterCreate(status,
                           message.empty() ? std::nullopt : std::optional<std::string>(message));
}

// Delivers the outcome once, on the session's queue.
class Finisher {
 public:
  // All copies share one done flag, so whichever captured copy delivers first wins and every later
  // call is dropped.
  Finisher(DADiskRef disk, DADiskMountCallback callback)
      : disk_(std::move(disk)), callback_(std::move(callback)) {}

  void operator()(const Result<void>& result) const { deliver(toDissenter(result)); }

  // An approval callback's dissenter goes back to the requester as it is.
  void deliver(DADissenterRef dissenter) const {
    // exchange returns the old value, so only the first caller sees false. With no callback, the
    // call still marks the request done and posts nothing.
    if (done_->exchange(true) || !callback_) return;
    // Posting instead of calling keeps the callback on the session's queue, even when the backend
    // completes on another thread.
    disk_->session()->post([disk = disk_, callback = callback_,
                            dissenter = std::move(dissenter)] { callback(disk, dissenter); },
                           false);
  }

 private:
  DADiskRef disk_;
  DADiskMountCallback callback_;
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

Result<void> failure(DAReturn status, std::string message) {
  return Error(std::move(message), status);
}

// A null disk, or a disk without a session, is dropped and its callback never runs. Otherwise the
// work runs on the session queue in a fixed order: backend readiness, a fresh store lookup (the
// disk may have vanished since the ref was made), approval when a kind is given, then `start`.
void request(const DADiskRef& disk, std::optional<ApprovalKind> approvalKind,
             DADiskMountCallback callback, Start start) {
  if (!disk || !disk->session()) return;
  Finisher finish(disk, std::move(callback));
  disk->session()->post(
      [disk, approvalKind, finish, start = std::move(start)] {
        if (auto ready = disk->session()->backend()->ready(); !ready.ok()) {
          finish(ready.error());
          return;
        }
        // The record is copied now, so `start` sees the facts as they are when the queued work
        // runs.
        auto record = disk->session()->backend()->store().find(disk->bsdName());
        if (!record) {
          finish(failure(kDAReturnNotFound, "No disk /dev/" + disk->bsdName() + " is present."));
          return;
        }
        if (approvalKind) {
          // A non-null dissenter from approval goes back unchanged, with its own status and text.
          if (auto dissenter = approval::ask(*approvalKind, disk)) {
            finish.deliver(dissenter);
            return;
          }
        }
        try {
          // If `start` throws after it has already called its completion, the shared done flag
          // stops a second delivery.
          start(*record, [finish](Result<void> result) { finish(result); });
        } catch (const std::exception& e) {
          finish(failure(kDAReturnError, e.what()));
        }
      },
      false);
}

// Flattens mount arguments into single options. Example: ["-o", "ro,,uid=1000", "noatime"] gives
// ro, uid=1000, noatime. Only an exact "-o" is skipped, and empty pieces are dropped.
std::vector<std::string> mountOptions(const std::vector<std::string>& arguments) {
  std::vector<std::string> options;
  for (const auto& argument : arguments) {
    if (argument == "-o") continue;
    std::stringstream parts(argument);
    std::string option;
    while (std::getline(parts, option, ',')) {
      if (!option.empty()) options.push_back(option);
    }
  }
  return options;
}

// Runs `each` for every name and completes `done` once all have answered:
// with the first failure, or success.
void forAll(const std::vector<std::string>& names,
            const std::function<void(const std::string&, Backend::Completion)>& each,
            Backend::Completion done) {
  // An empty list succeeds at once, on the calling thread.
  if (names.empty()) {
    done(Result<void>());
    return;
  }
  // One state is shared by all the per-name completions, and its mutex is needed because backends
  // may answer on different threads.
  struct State {
    std::mutex mutex;
    std::size_t left;
    std::optional<Error> firstError;
  };
  auto state = std::make_shared<State>();
  state->left = names.size();
  for (const auto& name : names) {
    each(name, [state, done](Result<void> result) {
      std::unique_lock lock(state->mutex);
      // Only the first failure is kept, and `done` waits until every name has answered, even after
      // a failure.
      if (!result.ok() && !state->firstError) state->firstError = result.error();
      if (--state->left != 0) return;
      // The error is copied out and the lock released, so `done` runs outside the mutex.
      auto error = state->firstError;
      lock.unlock();
      if (error) {
        done(*error);
      } else {
        done(Result<void>());
      }
    });
  }
}

// Mounted means the facts list at least one mount point.
bool isMounted(const DiskRecord& record) { return !record.facts.mountPoints.empty(); }

}  // namespace

void DADiskMount(const DADiskRef& disk, const std::optional<plist::Url>& path,
                 DADiskMountOptions options, DADiskMountCallback callback) {
  DADiskMountWithArguments(disk, path, options, std::move(callback), {});
}

void DADiskMountWithArguments(const DADiskRef& disk, const std::optional<plist::Url>& path,
                              DADiskMountOptions options, DADiskMountCallback callback,
                              std::vector<std::string> arguments) {
  if (!disk) return;
  // A URL with empty text counts as no path.
  const bool customPath = path.has_value() && !path->text.empty();
  auto mountOpts = mountOptions(arguments);
  request(
      disk, ApprovalKind::Mount, std::move(callback),
      [disk, customPath, options, mountOpts](const DiskRecord& record, Backend::Completion done) {
        if (customPath) {
          done(failure(kDAReturnUnsupported,
                       "Volumes are mounted at the system's default mount point only."));
          return;
        }
        auto& backend = *disk->session()->backend();
        // The whole flag applies only to a whole disk; on a partition it falls through to a single
        // mount. It mounts every unmounted partition that has a file system, and the whole disk
        // itself if it has one. With nothing to mount, it succeeds without mounting anything.
        if ((options & kDADiskMountOptionWhole) != 0 && !record.facts.wholeDisk) {
          std::vector<std::string> names;
          for (const auto& name : backend.store().partitionsOf(record.facts.bsdName)) {
            auto partition = backend.store().find(name);
            if (partition && partition->facts.hasFilesystem && !isMounted(*partition)) {
              names.push_back(name);
            }
          }
          if (record.facts.hasFilesystem && !isMounted(record))
            names.push_back(record.facts.bsdName);
          auto backendRef = disk->session()->backend();
          forAll(
              names,
              [backendRef, mountOpts](const std::string& name, Backend::Completion one) {
                backendRef->mount(name, mountOpts, std::move(one));
              },
              std::move(done));
          return;
        }
        if (!record.facts.hasFilesystem) {
          done(failure(kDAReturnUnsupported,
                       "/dev/" + record.facts.bsdName + " holds no mountable file system."));
          return;
        }
        // There is no mounted check here: an already mounted volume is still handed to the
        // backend.
        backend.mount(record.facts.bsdName, mountOpts, std::move(done));
      });
}

void DADiskUnmount(const DADiskRef& disk, DADiskUnmountOptions options,
                   DADiskUnmountCallback callback) {
  if (!disk) return;
  request(
      disk, ApprovalKind::Unmount, std::move(callback),
      [disk, options](const DiskRecord& record, Backend::Completion done) {
        auto backend = disk->session()->backend();
        const bool force = (options & kDADiskUnmountOptionForce) != 0;
        // This works from a partition too. Example: unmounting sdb1 with the whole flag unmounts
        // sdb, if mounted, and every mounted partition of sdb, all started together.
        if ((options & kDADiskUnmountOptionWhole) != 0) {
          const std::string whole = record.facts.wholeDisk.value_or(record.facts.bsdName);
          std::vector<std::string> names;
          auto wholeRecord = backend->store().find(whole);
          if (wholeRecord && isMounted(*wholeRecord)) names.push_back(whole);
          for (const auto& name : backend->store().partitionsOf(whole)) {
            auto partition = backend->store().find(name);
            if (partition && isMounted(*partition)) names.push_back(name);
          }
          forAll(
              names,
              [backend, force](const std::string& name, Backend::Completion one) {
                backend->unmount(name, force, std::move(one));
              },
              std::move(done));
          return;
        }
        // A single unmount of an unmounted volume fails with kDAReturnNotMounted instead of
        // succeeding.
        if (!isMounted(record)) {
          done(failure(kDAReturnNotMounted, "/dev/" + record.facts.bsdName + " is not mounted."));
          return;
        }
        backend->unmount(record.facts.bsdName, force, std::move(done));
      });
}

void DADiskEject(const DADiskRef& disk, DADiskEjectOptions /*options*/,
                 DADiskEjectCallback callback) {
  if (!disk) return;
  request(disk, ApprovalKind::Eject, std::move(callback),
          [disk](const DiskRecord& record, Backend::Completion done) {
            auto backend = disk->session()->backend();
            // Ejecting always acts on the whole disk, even when it is asked for a partition.
            const std::string whole = record.facts.wholeDisk.value_or(record.facts.bsdName);
            auto wholeRecord = backend->store().find(whole);
            if (!wholeRecord) {
              done(failure(kDAReturnNotFound, "The whole disk /dev/" + whole + " is gone."));
              return;
            }
            // As on the platform, ejecting needs every volume unmounted first
            // (a loop device would otherwise only be detached lazily).
            std::vector<std::string> mounted;
            if (isMounted(*wholeRecord)) mounted.push_back(whole);
            for (const auto& name : backend->store().partitionsOf(whole)) {
              auto partition = backend->store().find(name);
              if (partition && isMounted(*partition)) mounted.push_back(name);
            }
            if (!mounted.empty()) {
              // Only the first mounted name, the whole disk before its partitions, appears in the
              // message.
              done(failure(kDAReturnBusy,
                           "/dev/" + mounted.front() + " is mounted; unmount it before ejecting."));
              return;
            }
            // A loop is always ejectable; otherwise the drive must be ejectable or removable. A
            // non-loop disk with no drive facts cannot be ejected.
            const bool ejectable =
                wholeRecord->facts.isLoop ||
                (wholeRecord->facts.drive &&
                 (wholeRecord->facts.drive->ejectable || wholeRecord->facts.drive->removable));
            if (!ejectable) {
              done(failure(kDAReturnUnsupported, "/dev/" + whole + " cannot be ejected."));
              return;
            }
            backend->eject(whole, std::move(done));
          });
}

void DADiskRename(const DADiskRef& disk, const std::string& name, DADiskRenameOptions /*options*/,
                  DADiskRenameCallback callback) {
  if (!disk) return;
  // Renaming asks for no approval.
  request(disk, std::nullopt, std::move(callback),
          [disk, name](const DiskRecord& record, Backend::Completion done) {
            // The check is on idUsage, not on hasFilesystem as mount's is, so a file system
            // without udisks2's Filesystem interface can still be renamed.
            if (record.facts.idUsage != "filesystem") {
              done(failure(kDAReturnUnsupported,
                           "/dev/" + record.facts.bsdName + " holds no file system to rename."));
              return;
            }
            disk->session()->backend()->rename(record.facts.bsdName, name, std::move(done));
          });
}

}  // namespace platform::diskarb
