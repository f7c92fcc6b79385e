// Paths a caller names below one of the helper's configured folders, looked
// up once: the walk starts at the folder and opens each component by handle
// without following symbolic links (openat with O_NOFOLLOW | O_DIRECTORY),
// and what follows acts on the handle it ends with (mkdirat, unlinkat,
// symlinkat), or hands a program the handle's /proc/self/fd path. A folder
// swapped for a link after the walk changes nothing the handle leads to.
#pragma once

#include <string>
#include <vector>

#include "platform/core/Result.hpp"
#include "platform/core/UniqueFd.hpp"

namespace helper {

// Why a path was not opened: it was refused (outside the folders, not in
// normal form, through a link or something that is not a folder), or the
// system failed (errno, e.g. a missing folder or no right to create one).
struct PathFailure {
  bool refused = false;
  platform::Error error;
};

template <typename T>
class PathResult {
 public:
  PathResult(T value) : value_(std::move(value)), ok_(true) {}
  PathResult(PathFailure failure) : failure_(std::move(failure)) {}
  bool ok() const { return ok_; }
  T& value() { return value_; }
  const PathFailure& failure() const { return failure_; }

 private:
  T value_{};
  PathFailure failure_;
  bool ok_ = false;
};

// A folder held open, and the name of one entry in it.
struct EntryInFolder {
  platform::UniqueFd folder;
  std::string name;
};

// Whether the walk creates the folders on its way that do not exist yet.
enum class MissingFolders { Fail, Create };

class BeneathRoot {
 public:
  // `what` names the path in messages ("mount point", "link path" ...).
  BeneathRoot(std::vector<std::string> roots, std::string what);

  // The path's folder itself, opened by handle (created with its missing
  // parents, mode 0755, when asked).
  PathResult<platform::UniqueFd> openFolder(const std::string& path,
                                            MissingFolders missing = MissingFolders::Fail) const;
  // The folder that holds the path's last component, and that component.
  PathResult<EntryInFolder> openParent(const std::string& path,
                                       MissingFolders missing = MissingFolders::Fail) const;

 private:
  struct Split {
    std::string root;
    std::vector<std::string> components;  // below the root, at least one
  };
  PathResult<Split> split(const std::string& path) const;
  PathResult<platform::UniqueFd> walk(const Split& where, std::size_t count, MissingFolders missing,
                                      const std::string& path) const;

  std::vector<std::string> roots_;
  std::string what_;
};

// The path by which a child that received a descriptor as `childFd` reaches
// it (and `name` in it, when given): "/proc/self/fd/3", "/proc/self/fd/3/x".
std::string descriptorPath(int childFd, const std::string& name = {});

}  // namespace helper
