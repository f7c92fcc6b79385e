/*
 * Copies a source into a fresh folder under /tmp and widens its permissions so another account can
 * read and run it. stageFor then checks, through reachableBy and the ldd listing, that the account
 * can reach the program and every library it loads. The folder is removed when the StagedCopy is
 * destroyed. That includes each early error return after it is created.
 */
#include "tests/support/StagedCopy.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/LoopImage.hpp"

namespace quellon::testsupport {
namespace fs = std::filesystem;

namespace {

// Readable by all; runnable by all where the owner may run it.
platform::Result<void> openToAll(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return platform::Error(path.string() + ": " + std::strerror(errno), errno);
  // For example a 0700 file becomes 0744 and then, since its owner may run it, 0755. A 0600 file
  // becomes 0644. A directory always gets at least 0755.
  mode_t mode = st.st_mode & 07777;
  if (S_ISDIR(st.st_mode)) {
    mode |= 0755;
  } else {
    mode |= 0444;
    if ((mode & S_IXUSR) != 0) mode |= 0111;
  }
  // Set-id bits and group or other write permission are cleared, whatever the source had.
  mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH);
  if (::chmod(path.c_str(), mode) != 0)
    return platform::Error(path.string() + ": " + std::strerror(errno), errno);
  return {};
}

}  // namespace

platform::Result<std::unique_ptr<StagedCopy>> StagedCopy::of(const fs::path& source) {
  std::error_code ec;
  if (!fs::exists(source, ec))
    return platform::Error("nothing to stage at " + source.string(), ENOENT);
  char pattern[] = "/tmp/quellon-staged.XXXXXX";
  if (::mkdtemp(pattern) == nullptr)
    return platform::Error(std::string("mkdtemp /tmp: ") + std::strerror(errno), errno);
  std::unique_ptr<StagedCopy> staged(new StagedCopy);
  staged->folder_ = pattern;
  staged->copy_ = staged->folder_ / source.filename();
  // mkdtemp makes the folder with mode 0700, which other accounts cannot enter. An error return
  // here destroys staged, and that removes the folder.
  if (::chmod(pattern, 0755) != 0)
    return platform::Error(std::string("chmod ") + pattern + ": " + std::strerror(errno), errno);
  // Without copy_symlinks, links are followed: the copy holds their targets.
  fs::copy(source, staged->copy_, fs::copy_options::recursive, ec);
  if (ec) return platform::Error("copying " + source.string() + ": " + ec.message(), ec.value());
  if (auto opened = openToAll(staged->copy_); !opened.ok()) return opened.error();
  if (fs::is_directory(staged->copy_, ec)) {
    // The loop stops at the first iterator error, and that error is reported below.
    for (auto it = fs::recursive_directory_iterator(staged->copy_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (auto opened = openToAll(it->path()); !opened.ok()) return opened.error();
    }
  }
  if (ec) return platform::Error("reading " + staged->copy_.string() + ": " + ec.message());
  return staged;
}

StagedCopy::~StagedCopy() {
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

platform::Result<void> librariesReachableBy(const fs::path& program, const Account& who) {
  // "\tlibx.so.1 => /lib/x86_64-linux-gnu/libx.so.1 (0x...)", the loader as
  // "\t/lib64/ld-linux-x86-64.so.2 (0x...)", the vDSO without a path. A
  // program linked statically has none ("not a dynamic executable", ldd's
  // failure).
  auto listed = runProgram("ldd", {program.string()});
  if (!listed.ok()) {
    if (listed.error().message.find("not a dynamic executable") != std::string::npos) return {};
    return platform::Error("ldd " + program.string() + ": " + listed.error().message);
  }
  std::istringstream lines(*listed);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("not found") != std::string::npos)
      return platform::Error(program.string() + " needs a library the loader cannot find:" + line);
    const auto arrow = line.find("=> ");
    // A line with "=> " takes the first slash after the arrow. A loader line has no arrow and
    // takes its first slash. The vDSO line has no slash and is skipped.
    const auto start = line.find('/', arrow == std::string::npos ? 0 : arrow);
    if (start == std::string::npos) continue;
    const auto end = line.find(" (", start);
    // On a library line the path runs from that slash up to " (", which gives the resolved file. A
    // line without " (" takes the rest of the line.
    const fs::path library = line.substr(start, end == std::string::npos ? end : end - start);
    if (auto reached = reachableBy(library, who); !reached.ok())
      return platform::Error(program.string() + " loads " + library.string() + ", but " +
                             reached.error().message);
  }
  return {};
}

platform::Result<std::unique_ptr<StagedCopy>> stageFor(const fs::path& source, const Account& who,
                                                       const fs::path& program) {
  auto staged = StagedCopy::of(source);
  if (!staged.ok()) return staged.error();
  // An empty program means the copy itself, as when a single executable is staged.
  const fs::path run = program.empty() ? (*staged)->path() : **staged / program;
  if (auto reached = reachableBy(run, who); !reached.ok()) return reached.error();
  if (auto loaded = librariesReachableBy(run, who); !loaded.ok()) return loaded.error();
  return staged;
}

}  // namespace quellon::testsupport
