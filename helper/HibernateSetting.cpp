/*
 * Maps a dotted setting name to a file path under the settings root, then writes the decimal value
 * plus a newline to a private temporary file and renames it over the target. A reader therefore
 * sees either the old or the new whole line.
 */
#include "helper/HibernateSetting.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace helper {

std::string HibernateSetting::fileFor(const std::string& name) const {
  std::string path = root_;
  path += '/';
  // Each dot becomes a directory level, so "a.b.c" under root "/run/x" gives "/run/x/a/b/c".
  for (char c : name) path += c == '.' ? '/' : c;
  return path;
}

int HibernateSetting::write(const std::string& name, std::int64_t value,
                            bool driverAvailable) const {
  if (!driverAvailable) return ENOENT;
  const std::filesystem::path file = fileFor(name);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return ec.value();
  // A temporary file of this write's own, so that callers setting the value
  // at the same time never share (and truncate or rename away) one file.
  std::string temporary = file.string() + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  const std::string text = std::to_string(value) + "\n";
  // mkostemp creates the file with mode 0600, and 0644 lets non-root readers read it. A short
  // write may leave errno unset, hence the EIO fallback.
  const bool written = ::fchmod(fd, 0644) == 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int writeError = written ? 0 : (errno ? errno : EIO);
  const bool closed = ::close(fd) == 0;
  const int closeError = closed ? 0 : errno;
  int error = !written ? writeError : !closed ? closeError : 0;
  if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

}  // namespace helper
