// The stand-in for the workspace's mount, unmount and rename notifications:
// /proc/self/mountinfo watched with poll (POLLPRI marks a change of the mount
// table), block-device sources only. Each change is compared with the table
// before it: a device unmounted from one place and mounted at another within
// the same change is a rename. Observers hear the notifications on the main
// queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace appkit {

inline constexpr const char* kDidMountNotification = "NSWorkspaceDidMountNotification";
inline constexpr const char* kDidUnmountNotification = "NSWorkspaceDidUnmountNotification";
inline constexpr const char* kDidRenameVolumeNotification =
    "NSWorkspaceDidRenameVolumeNotification";
inline constexpr const char* kVolumeURLKey = "NSWorkspaceVolumeURLKey";
inline constexpr const char* kVolumeOldURLKey = "NSWorkspaceVolumeOldURLKey";

struct WorkspaceNotification {
  std::string name;
  std::map<std::string, std::string>
      userInfo;  // key -> file URL of the volume ("file:///media/x/")
  friend bool operator==(const WorkspaceNotification&, const WorkspaceNotification&) = default;
};

// The block-device mounts of a mountinfo text: device -> its mount points.
// Escapes \NNN (octal) are undone; a malformed line or escape is said once on
// the console and the line (or the escape, kept as written) does no harm.
using MountTable = std::map<std::string, std::set<std::string>>;
MountTable parseMountInfo(std::string_view text);

// The notifications that lead from `before` to `after`, unmounts and renames
// first, each group in device order.
std::vector<WorkspaceNotification> mountChanges(const MountTable& before, const MountTable& after);

// The file URL of a mount point, ending in "/", percent-encoded.
std::string volumeURL(std::string_view mountPoint);

class MountWatcher {
 public:
  using Observer = std::function<void(const WorkspaceNotification&)>;
  // Starts watching `mountInfoPath` (a file that supports POLLPRI, or any
  // file for tests, which then call rescan). Observers run on the main queue.
  explicit MountWatcher(Observer observer, std::string mountInfoPath = "/proc/self/mountinfo");
  ~MountWatcher();
  MountWatcher(const MountWatcher&) = delete;
  MountWatcher& operator=(const MountWatcher&) = delete;

  // Reads the table again now and posts what changed.
  void rescan();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace appkit
