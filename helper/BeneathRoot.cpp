/*
 * Resolves a caller's path to a folder descriptor only when the path lies below one of the
 * configured roots, opening one component at a time with openat, starting from the root. split
 * checks the path's form and finds the root it lies under. walk opens that root and then each
 * component in turn, and can create missing folders on the way. openFolder walks every component;
 * openParent walks all but the last and returns that last name with the parent's descriptor. Each
 * failure carries a flag: true when the path itself is refused, false for a system error.
 */
#include "helper/BeneathRoot.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "helper/Logger.hpp"

namespace helper {

namespace fs = std::filesystem;
using platform::Error;
using platform::UniqueFd;

namespace {

// O_PATH: the walk opens nothing on the file systems it passes (a volume's
// own code never runs for it); the handle still serves the *at calls and
// /proc/self/fd.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Accepts "/" and absolute paths with no ".", "..", doubled slash or trailing slash: "/a/b"
// passes, while "/a/b/" and "/a//b" fail. The empty-part test catches the empty last element that
// fs::path yields for a trailing slash.
bool isNormalAbsolute(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  for (const auto& part : fs::path(path).relative_path())
    if (part == "." || part == ".." || part.empty()) return false;
  return path.find("//") == std::string::npos && (path.size() == 1 || path.back() != '/');
}

// Returns the components of path that follow root's: root "/srv/x" with path "/srv/x/a/b" gives
// {"a","b"}. A path that is not below root, or is equal to it, gives an empty list.
std::vector<std::string> componentsBelow(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return {};
  std::vector<std::string> rest;
  for (; p != path.end(); ++p) rest.push_back(p->string());
  return rest;
}

}  // namespace

BeneathRoot::BeneathRoot(std::vector<std::string> roots, std::string what)
    : roots_(std::move(roots)), what_(std::move(what)) {}

PathResult<BeneathRoot::Split> BeneathRoot::split(const std::string& path) const {
  const std::string refused = "refused " + what_ + " \"" + callerText(path) + "\": ";
  if (!isNormalAbsolute(path))
    return PathFailure{true, Error(refused + "not an absolute path in normal form", EINVAL)};
  for (const auto& root : roots_) {
    // Roots that are not in normal form are skipped, and the first root the path lies below wins.
    if (!isNormalAbsolute(root)) continue;
    auto components = componentsBelow(path, root);
    // A path equal to its root leaves no components and falls through to the refusal, so every
    // Split has at least one component and size() - 1 in openParent cannot wrap.
    if (!components.empty()) return Split{root, std::move(components)};
  }
  return PathFailure{true, Error(refused + "not below a configured folder", EINVAL)};
}

PathResult<UniqueFd> BeneathRoot::walk(const Split& where, std::size_t count,
                                       MissingFolders missing, const std::string& path) const {
  // These are system errors, flagged false, as against refusals of the path itself.
  auto failed = [&](int error, const std::string& at) {
    return PathFailure{false, Error(what_ + " \"" + callerText(path) + "\": " + callerText(at) +
                                        ": " + std::strerror(error),
                                    error)};
  };
  // The configured folder is root's own; it is made when missing.
  if (missing == MissingFolders::Create) {
    // A creation error is dropped here; the open below then fails and reports its own errno.
    std::error_code ec;
    fs::create_directories(where.root, ec);
  }
  // Only the root may be reached through a symbolic link in its last name; every component below
  // it is opened with O_NOFOLLOW.
  UniqueFd folder(::open(where.root.c_str(), kFolderFlags & ~O_NOFOLLOW));
  if (!folder.valid()) return failed(errno, where.root);
  std::string walked = where.root;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = where.components[i];
    walked += "/" + name;
    int fd = ::openat(folder.get(), name.c_str(), kFolderFlags);
    // EEXIST is accepted for a folder that appeared between openat and mkdirat, and the name is
    // then opened again.
    if (fd < 0 && errno == ENOENT && missing == MissingFolders::Create) {
      if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
        return failed(errno, walked);
      fd = ::openat(folder.get(), name.c_str(), kFolderFlags);
    }
    if (fd < 0) {
      const int error = errno;
      struct stat st {};
      // These errors mean the name exists but could not be opened as a folder. fstatat without
      // following tells a link apart from any other file for the message, and both cases are
      // refusals rather than system errors.
      if (error == ELOOP || error == ENOTDIR) {
        const bool link = ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(st.st_mode);
        return PathFailure{true, Error("refused " + what_ + " \"" + callerText(path) +
                                           "\": " + callerText(walked) +
                                           (link ? " is a symbolic link" : " is not a folder"),
                                       error)};
      }
      return failed(error, walked);
    }
    // Resetting closes the parent's descriptor, so the walk holds only one folder open at a time.
    folder.reset(fd);
  }
  return folder;
}

PathResult<UniqueFd> BeneathRoot::openFolder(const std::string& path,
                                             MissingFolders missing) const {
  auto where = split(path);
  if (!where.ok()) return where.failure();
  return walk(where.value(), where.value().components.size(), missing, path);
}

PathResult<EntryInFolder> BeneathRoot::openParent(const std::string& path,
                                                  MissingFolders missing) const {
  auto where = split(path);
  if (!where.ok()) return where.failure();
  const auto& components = where.value().components;
  // Every component but the last is walked; the last is handed back by name for the caller's own
  // *at call.
  auto folder = walk(where.value(), components.size() - 1, missing, path);
  if (!folder.ok()) return folder.failure();
  return EntryInFolder{std::move(folder.value()), components.back()};
}

// Names an entry through a descriptor's /proc link: descriptorPath(7, "f") gives
// "/proc/self/fd/7/f", and an empty name gives the folder itself.
std::string descriptorPath(int childFd, const std::string& name) {
  std::string path = "/proc/self/fd/" + std::to_string(childFd);
  if (!name.empty()) path += "/" + name;
  return path;
}

}  // namespace helper
