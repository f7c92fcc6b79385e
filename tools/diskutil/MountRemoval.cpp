#include "tools/diskutil/MountRemoval.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/UniqueFd.hpp"

namespace tools::diskutil {

using platform::Error;
using platform::Result;
using platform::UniqueFd;

namespace {

std::string reason(int error) { return std::strerror(error); }

// The components of an absolute path; none when it is not one in plain form.
std::optional<std::vector<std::string>> componentsOf(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Changes the working folder to `folder` for one call and back again.
class InFolder {
 public:
  explicit InFolder(int folder) : previous_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    entered_ = previous_.valid() && ::fchdir(folder) == 0;
  }
  ~InFolder() {
    if (entered_ && ::fchdir(previous_.get()) != 0) (void)::chdir("/");
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  bool entered() const { return entered_; }

 private:
  UniqueFd previous_;
  bool entered_ = false;
};

}  // namespace

Result<void> unmountFound(const DeviceMount& mount) {
  const std::string& where = mount.mountPoint;
  const auto parts = componentsOf(where);
  if (!parts) return Error("cannot unmount \"" + where + "\": not an absolute path in plain form");
  if (parts->empty()) return Error("the root folder is never unmounted here");

  UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return Error("cannot open /: " + reason(errno), errno);
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    UniqueFd next(
        ::openat(folder.get(), (*parts)[i].c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!next.valid()) {
      const int error = errno;
      return Error(error == ENOTDIR || error == ELOOP
                       ? "cannot unmount " + where + ": " + (*parts)[i] +
                             " on its way is a symbolic link or no folder"
                       : "cannot reach " + where + ": " + reason(error),
                   error);
    }
    folder = std::move(next);
  }
  const std::string& name = parts->back();
  {
    // The handle is closed again before the unmount: held, it would keep
    // the mount busy.
    UniqueFd point(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!point.valid()) return Error("cannot reach " + where + ": " + reason(errno), errno);
    struct statx facts {};
    // Cached attributes will do (a FUSE file system is not asked).
    if (::statx(point.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                STATX_MNT_ID, &facts) != 0)
      return Error("cannot look at " + where + ": " + reason(errno), errno);
    if ((facts.stx_mask & STATX_MNT_ID) == 0)
      return Error("cannot unmount " + where + ": this kernel gives no mount ids");
    if (facts.stx_mnt_id != mount.mountId)
      return Error("did not unmount " + where + ": it leads to mount " +
                   std::to_string(facts.stx_mnt_id) + ", not to mount " +
                   std::to_string(mount.mountId) + " that was found there");
  }
  // The name is looked up once more, in the folder held and without
  // following a link. A mount point can be neither renamed nor removed while
  // it is mounted, so it still leads to the mount checked, unless someone
  // who may mount there has mounted on top of it since: the caller reads
  // the table again afterwards.
  InFolder inFolder(folder.get());
  if (!inFolder.entered())
    return Error("cannot enter the folder of " + where + ": " + reason(errno));
  if (::umount2(name.c_str(), UMOUNT_NOFOLLOW) != 0)
    return Error("unmounting " + where + " failed: " + reason(errno), errno);
  return {};
}

}  // namespace tools::diskutil
