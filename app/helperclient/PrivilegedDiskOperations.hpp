// PrivilegedDiskOperations: erase and repair of a disk and the Full Disk
// Access test, done by the privileged helper over the owner's helper
// connection (the disk controller), and revealing files, which the
// application does itself as its user. Erase and repair refuse the system
// disk, a disk without BSD name and a missing driver before contacting the
// helper, then check that the helper has full disk access, run the format or
// check tool, report "Erase_Result" or "Repair_Result", and mount the disk
// again when asked. Completions run on the connection's reply thread (or at
// once on the caller's thread for a refusal); callers move to the main queue.
// A request refers to its owner until its completion and remount have run:
// the owner (the application's one disk controller) outlives its requests.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/disks/Disk.hpp"
#include "app/disks/DiskDisenterError.hpp"
#include "app/helperclient/HelperReplyRules.hpp"
#include "app/helperclient/OperationResult.hpp"
#include "app/helperclient/XPNConnectable.hpp"

namespace app::helperclient {

using disks::DiskCompletionHandler;
using disks::DiskPtr;
using disks::DiskResult;

// The two kinds of erase.
enum class EraseType { ExFAT, NTFS };

using FullDiskAccessResult = OperationResult<bool, platform::Error>;

class PrivilegedDiskOperations : public virtual XPNConnectable {
 public:
  using Completion = std::function<void(const PrivilegedDiskOperationResult& result)>;
  using FullDiskAccessCompletion = std::function<void(const FullDiskAccessResult& result)>;

  // The file-system code of an ExFAT erase.
  static constexpr std::int32_t kExFATFileSystemCode = 0;

  // The diskutil that an ExFAT erase asks the helper to run: where the build
  // installs it (/usr/sbin/diskutil for an installation under /usr), which is
  // also what the helper's own configuration allows.
  std::string diskUtilPath() const;
  void setDiskUtilPath(std::string path);

  // Formats the disk as NTFS (asNTFS) with the NTFS format tool, or as ExFAT
  // with diskutil; remountAfter mounts it again after the helper's reply.
  void eraseDisk(const DiskPtr& disk, bool asNTFS, bool remountAfter, Completion completion);
  // Checks and repairs the NTFS volume with the NTFS check tool.
  void repairDisk(const DiskPtr& disk, bool remountAfter, Completion completion);
  // Continuations for a disk that the caller unmounted first: on success the
  // operation runs with remountAfter; a failed unmount gives UnmountFailed.
  void eraseAfterUnmount(const DiskResult& unmountResult, const DiskPtr& disk, bool asNTFS,
                         Completion completion);
  void repairAfterUnmount(const DiskResult& unmountResult, const DiskPtr& disk,
                          Completion completion);
  // Whether the helper may read protected files: true when granted, an Error
  // when the request failed on the connection (or there is none). Leaves the
  // connection open.
  void testFullDiskAccess(FullDiskAccessCompletion completion);
  // Shows the paths in the desktop's file manager, as the user on the
  // session bus (platform/foundation/FileManager.hpp), on the global queue;
  // nothing goes to the helper. No reply; an open helper connection is
  // invalidated, as after every reveal.
  void revealPathsViaHelper(std::vector<std::string> paths);
  // What shows the paths (tests record instead); none: the file manager.
  using FileRevealer = std::function<void(const std::vector<std::string>& paths)>;
  void setFileRevealer(FileRevealer revealer);

  // What the owner provides: mount the disk at the default place through
  // its mount completion slot (the disk controller's mountDisk).
  virtual void mountDisk(const DiskPtr& disk, DiskCompletionHandler completion) = 0;

 private:
  enum class Operation { Erase, Repair };
  // The guards before the helper is contacted, the Full Disk Access test,
  // then the format or check request and Finish.
  void run(Operation operation, const DiskPtr& disk, bool asNTFS, bool remountAfter,
           Completion completion);
  void sendToolRequest(Operation operation, const DiskPtr& disk, bool asNTFS,
                       const std::string& toolPath, bool remountAfter, Completion completion);
  void finish(Operation operation, const DiskPtr& disk, bool remountAfter,
              const PrivilegedDiskOperationResult& result, const Completion& completion);

  mutable std::mutex diskUtilMutex_;  // also guards fileRevealer_
  std::string diskUtilPath_;
  FileRevealer fileRevealer_;
};

}  // namespace app::helperclient
